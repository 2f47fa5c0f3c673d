/* Where the game-like benchmark program keeps what the host checks, in the
   bookkeeping area at the start of work RAM (the data follow it: the
   linker script app/demo/program.ld places them at 0x800100). Plain macros,
   read by the start-up code, the program and the host's check alike.

   A finished tick is published in one of two slots, slot t % 2 for tick t
   (counted from 1): the mark word cleared, the tick and its hash written,
   the mark set again. The mark is one bus access, so a marked slot always
   holds a whole tick and its hash, and the slot being rewritten is never
   the one of the tick finished last. */
#ifndef GAME_MAP_H
#define GAME_MAP_H

#define GAME_RAM 0x800000

/* The two builds: busy more than a frame a tick, or mostly waiting. */
#define GAME_BUSY_ACTORS 40
#define GAME_IDLE_ACTORS 4

/* 0, or 0xdead after an exception the program never takes. */
#define GAME_FAULT (GAME_RAM + 0x00)
/* The number of actors this build moves: the host check picks its build. */
#define GAME_ACTORS_AT (GAME_RAM + 0x04)
/* Interrupts taken and the value each handler's work leaves. */
#define GAME_LINE_IRQS (GAME_RAM + 0x08)
#define GAME_LINE_WORK (GAME_RAM + 0x0c)
#define GAME_VBLANK_IRQS (GAME_RAM + 0x10)
#define GAME_VBLANK_WORK (GAME_RAM + 0x14)
/* Ticks that found the next vblank already due, and so did not wait. */
#define GAME_LATE_TICKS (GAME_RAM + 0x18)

#define GAME_SLOTS (GAME_RAM + 0x20)
#define GAME_SLOT_BYTES 16
#define GAME_SLOT_TICK 0 /* long */
#define GAME_SLOT_HASH 4 /* long */
#define GAME_SLOT_MARK 8 /* word: GAME_SLOT_DONE when the two are whole */
#define GAME_SLOT_DONE 0x600d

#define GAME_MAILBOX_BYTES 0x100

#endif
