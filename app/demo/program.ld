/* A C program on the board (the demo, and the test workload
   tests/programs/cwork.c): code, constants and the initial values of the
   data in the image from address 0; data and zeroed data in work RAM after
   the area the start-up code keeps its bookkeeping in (0x800000-0x8000ff,
   demo_map.h), the supervisor stack at the top of work RAM. */
MEMORY {
	image (rx) : ORIGIN = 0x000000, LENGTH = 0x200000
	ram (rw)   : ORIGIN = 0x800100, LENGTH = 0x1ff00
}
ENTRY(_start)
SECTIONS {
	.text : {
		KEEP(*(.vectors))
		*(.text .text.*)
		*(.rodata .rodata.*)
		. = ALIGN(4);
	} > image
	.data : {
		_data_start = .;
		*(.data .data.*)
		. = ALIGN(4);
		_data_end = .;
	} > ram AT > image
	_data_load = LOADADDR(.data);
	.bss (NOLOAD) : {
		_bss_start = .;
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(4);
		_bss_end = .;
	} > ram
	/DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) }
}
/* At least 16 KB of stack below the top of work RAM. */
ASSERT(_bss_end <= 0x81c000, "the program's data leave too little stack")
