#pragma once
// Byte layout of the call blocks that the assembly call sites read, shared by
// Sites.S and Sites.h (which checks it against the C++ structs).

#define QM_SCALAR_INTERP 0
#define QM_SCALAR_TARGET 8
#define QM_SCALAR_RATE 12
#define QM_SCALAR_E 16
#define QM_SCALAR_F 20
#define QM_SCALAR_FLAG 24
#define QM_SCALAR_RESULT 32

#define QM_SETGET_INTERP 0
#define QM_SETGET_TARGET 8
#define QM_SETGET_RATE 12
#define QM_SETGET_E 16
#define QM_SETGET_F 20
#define QM_SETGET_FLAG 24
#define QM_SETGET_RESULT 28

#define QM_OFFSET_OBJECT 0
#define QM_OFFSET_FRAME 8
#define QM_OFFSET_A3 16
#define QM_OFFSET_A5 24
#define QM_OFFSET_A6 32
#define QM_OFFSET_RESULT 40

#define QM_POS_A1 0
#define QM_POS_A2 8
#define QM_POS_A3 16
#define QM_POS_A4 20
#define QM_POS_A5 24
#define QM_POS_A6 32
#define QM_POS_A7 40
#define QM_POS_RESULT 48
#define QM_POS_FRAME 64
// The site stores the returned vector at frame + 0x12B0 and copies
// frame + 0xE0 to frame + 0x60.
#define QM_POS_FRAME_SIZE 0x12C0
