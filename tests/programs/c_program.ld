/* C programs on the board: code, constants and the initial values of the
   data in the program image from address 0, data and zeroed data in work RAM
   (0x800000, 128 KB) after the mailbox the start-up code writes
   (RAM + 0x000 .. 0x0ff), the stack at the top of work RAM. */
MEMORY {
	rom (rx)  : ORIGIN = 0x000000, LENGTH = 0x40000
	ram (rw)  : ORIGIN = 0x800100, LENGTH = 0x1ff00
}
ENTRY(_start)
SECTIONS {
	.text : {
		KEEP(*(.vectors))
		*(.text .text.*)
		*(.rodata .rodata.*)
		. = ALIGN(4);
	} > rom
	.data : {
		_data_start = .;
		*(.data .data.*)
		. = ALIGN(4);
		_data_end = .;
	} > ram AT > rom
	_data_load = LOADADDR(.data);
	.bss (NOLOAD) : {
		_bss_start = .;
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(4);
		_bss_end = .;
	} > ram
	/DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) }
}
