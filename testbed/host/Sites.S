// The host's five camera functions as the module finds them: each entry and
// each call site is laid out byte for byte as the module's signatures expect,
// and every one of those bytes is real code that the frame loop executes. The
// C++ bodies (Game.cpp) do the work; nothing here is ever emitted by the
// compiler, so each signature exists exactly once in the image.
//
// Each function is preceded by an alternative entry that does what the
// function's first five bytes do and then continues behind them. The host's
// own relays jump there, and a function whose first bytes have been replaced
// (see Patches.cpp) is routed through it, so the function still works.

#include "SiteLayout.h"

    .intel_syntax noprefix
    .text

    .globl ScalarInterp, GetInterpResult, PivotOffset, PivotPosInterp, CameraTick
    .globl ScalarInterpAlt, GetInterpResultAlt, PivotOffsetAlt, PivotPosInterpAlt, CameraTickAlt
    .globl ScalarInterpRelay, GetInterpResultRelay, PivotOffsetRelay, PivotPosInterpRelay, CameraTickRelay
    .globl ScalarInterpSignature, GetInterpResultSignature, PivotOffsetSignature, PivotPosInterpSignature, CameraTickSignature
    .globl SiteScalarInterp, SiteInterpSetGet, SitePivotOffset, SitePivotPosInterp

// The four small functions home their first argument, as optimised game code
// often does, and go on into their C++ body. The five bytes are one plain
// instruction, which any hooking library can relocate.
.macro SMALL_FUNCTION name, body
    .balign 16
\name\()Alt:
    .byte 0x48, 0x89, 0x4C, 0x24, 0x08      // mov [rsp+8], rcx
    jmp \name + 5
    .balign 16
\name:
    .byte 0x48, 0x89, 0x4C, 0x24, 0x08      // mov [rsp+8], rcx
    jmp \body
.endm

    SMALL_FUNCTION ScalarInterp, ScalarInterpImpl
    SMALL_FUNCTION GetInterpResult, GetInterpResultImpl
    SMALL_FUNCTION PivotOffset, PivotOffsetImpl
    SMALL_FUNCTION PivotPosInterp, PivotPosInterpImpl

// The camera tick saves every non-volatile register and reserves a frame of
// almost 16 KiB through a stack probe; the signature lies in that prologue.
    .balign 16
CameraTickAlt:
    .byte 0x40, 0x55                        // push rbp
    push rbx
    push rsi
    push rdi
    jmp CameraTick + 5
    .balign 16
CameraTick:
    .byte 0x40, 0x55                        // push rbp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
CameraTickSignature:
    .byte 0x48, 0x8D, 0xAC, 0x24, 0x88, 0xC2, 0xFF, 0xFF   // lea rbp, [rsp-0x3D78]
    .byte 0xB8, 0x78, 0x3E, 0x00, 0x00      // mov eax, 0x3E78
    call HostStackProbe
    .byte 0x48, 0x2B, 0xE0                  // sub rsp, rax
    // rcx, xmm1, r8 and r9 still hold the caller's arguments.
    call CameraTickBody
    lea rsp, [rbp + 0x3D78]
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

// rax = bytes about to be taken from the stack. Touches each page below the
// caller's stack pointer in order, so the guard page moves down page by page;
// keeps every register but the flags.
    .balign 16
HostStackProbe:
    push rcx
    push rax
    lea rcx, [rsp + 24]
1:
    cmp rax, 0x1000
    jb 2f
    sub rcx, 0x1000
    test qword ptr [rcx], rcx
    sub rax, 0x1000
    jmp 1b
2:
    sub rcx, rax
    test qword ptr [rcx], rcx
    pop rax
    pop rcx
    ret

// Stands for whatever the game does next with an interpolator; keeps rax so
// the site can hand back what ScalarInterp returned.
    .balign 16
InterpSettle:
    ret

// Sets an interpolator's goal: ScalarInterp(interp, target, rate, flag, e, f)
// from a ScalarCall block in rcx.
    .balign 16
SiteScalarInterp:
    push rbp
    push rsi
    push rbx
    sub rsp, 0x50
    movups xmmword ptr [rsp + 0x30], xmm11
    mov rbx, rcx
    mov rsi, qword ptr [rbx + QM_SCALAR_INTERP]
    mov rcx, rsi
    movss xmm1, dword ptr [rbx + QM_SCALAR_TARGET]
    lea rbp, [rbx + QM_SCALAR_RATE - 0x50]
    movss xmm11, dword ptr [rbx + QM_SCALAR_F]
    movss xmm0, dword ptr [rbx + QM_SCALAR_E]
    movzx r9d, byte ptr [rbx + QM_SCALAR_FLAG]
ScalarInterpSignature:
    .byte 0xF3, 0x0F, 0x10, 0x55, 0x50      // movss xmm2, [rbp+0x50]
    .byte 0xF3, 0x44, 0x0F, 0x11, 0x5C, 0x24, 0x28   // movss [rsp+0x28], xmm11
    .byte 0xF3, 0x0F, 0x11, 0x44, 0x24, 0x20         // movss [rsp+0x20], xmm0
    call ScalarInterp
    .byte 0x48, 0x8B, 0xCE                  // mov rcx, rsi
    call InterpSettle
    mov qword ptr [rbx + QM_SCALAR_RESULT], rax
    movups xmm11, xmmword ptr [rsp + 0x30]
    add rsp, 0x50
    pop rbx
    pop rsi
    pop rbp
    ret

// Sets an interpolator's goal, then reads its value back: ScalarInterp, then
// GetInterpResult, from a SetGetCall block in rcx.
    .balign 16
SiteInterpSetGet:
    push rdi
    push r14
    push rbx
    sub rsp, 0x60
    movups xmmword ptr [rsp + 0x30], xmm6
    movups xmmword ptr [rsp + 0x40], xmm10
    mov rbx, rcx
    mov r14, qword ptr [rbx + QM_SETGET_INTERP]
    movss xmm6, dword ptr [rbx + QM_SETGET_TARGET]
    movss xmm10, dword ptr [rbx + QM_SETGET_RATE]
    movss xmm4, dword ptr [rbx + QM_SETGET_F]
    movss dword ptr [rsp + 0x28], xmm4
    movss xmm0, dword ptr [rbx + QM_SETGET_E]
    lea rdi, [rbx + QM_SETGET_FLAG - 0x878]
GetInterpResultSignature:
    .byte 0xF3, 0x0F, 0x11, 0x44, 0x24, 0x20         // movss [rsp+0x20], xmm0
    .byte 0x44, 0x0F, 0xB6, 0x8F, 0x78, 0x08, 0x00, 0x00   // movzx r9d, byte [rdi+0x878]
    .byte 0x41, 0x0F, 0x28, 0xD2            // movaps xmm2, xmm10
    .byte 0x0F, 0x28, 0xCE                  // movaps xmm1, xmm6
    .byte 0x49, 0x8B, 0xCE                  // mov rcx, r14
    call ScalarInterp
    .byte 0x49, 0x8B, 0xCE                  // mov rcx, r14
    call GetInterpResult
    movss dword ptr [rbx + QM_SETGET_RESULT], xmm0
    movups xmm6, xmmword ptr [rsp + 0x30]
    movups xmm10, xmmword ptr [rsp + 0x40]
    add rsp, 0x60
    pop rbx
    pop r14
    pop rdi
    ret

// PivotOffset(object, frame + 0x1410, a3, frame + 0x11A0, a5, a6) from an
// OffsetCall block in rcx.
    .balign 16
SitePivotOffset:
    push rbp
    push rdi
    push rbx
    sub rsp, 0x50
    movups xmmword ptr [rsp + 0x30], xmm13
    mov rbx, rcx
    mov rdi, qword ptr [rbx + QM_OFFSET_OBJECT]
    mov rbp, qword ptr [rbx + QM_OFFSET_FRAME]
    movss xmm13, dword ptr [rbx + QM_OFFSET_A3]
    mov rax, qword ptr [rbx + QM_OFFSET_A5]
    mov qword ptr [rsp + 0x20], rax
    mov rax, qword ptr [rbx + QM_OFFSET_A6]
    mov qword ptr [rsp + 0x28], rax
PivotOffsetSignature:
    .byte 0x4C, 0x8D, 0x8D, 0xA0, 0x11, 0x00, 0x00   // lea r9, [rbp+0x11A0]
    .byte 0x41, 0x0F, 0x28, 0xD5            // movaps xmm2, xmm13
    .byte 0x48, 0x8D, 0x95, 0x10, 0x14, 0x00, 0x00   // lea rdx, [rbp+0x1410]
    .byte 0x48, 0x8B, 0xCF                  // mov rcx, rdi
    call PivotOffset
    mov qword ptr [rbx + QM_OFFSET_RESULT], rax
    movups xmm13, xmmword ptr [rsp + 0x30]
    add rsp, 0x50
    pop rbx
    pop rdi
    pop rbp
    ret

// PivotPosInterp(a1, a2, a3, a4, a5, a6, a7), three of them on the stack,
// from a PosCall block in rcx; the returned vector is stored into the
// block's frame as the game would keep it.
    .balign 16
SitePivotPosInterp:
    push rbp
    push rbx
    sub rsp, 0x48
    mov rbx, rcx
    lea rbp, [rbx + QM_POS_FRAME]
    mov rax, qword ptr [rbx + QM_POS_A5]
    mov qword ptr [rsp + 0x20], rax
    mov eax, dword ptr [rbx + QM_POS_A6]
    mov qword ptr [rsp + 0x28], rax
    mov rax, qword ptr [rbx + QM_POS_A7]
    mov qword ptr [rsp + 0x30], rax
    mov rcx, qword ptr [rbx + QM_POS_A1]
    mov rdx, qword ptr [rbx + QM_POS_A2]
    movss xmm2, dword ptr [rbx + QM_POS_A3]
    movss xmm3, dword ptr [rbx + QM_POS_A4]
PivotPosInterpSignature:
    call PivotPosInterp
    .byte 0x0F, 0x28, 0x00                  // movaps xmm0, [rax]
    .byte 0x66, 0x0F, 0x7F, 0x85, 0xB0, 0x12, 0x00, 0x00   // movdqa [rbp+0x12B0], xmm0
    .byte 0x0F, 0x28, 0x9D, 0xE0, 0x00, 0x00, 0x00         // movaps xmm3, [rbp+0xE0]
    .byte 0x0F, 0x29, 0x5D, 0x60            // movaps [rbp+0x60], xmm3
    mov qword ptr [rbx + QM_POS_RESULT], rax
    add rsp, 0x48
    pop rbx
    pop rbp
    ret

// The host's own relays, the shape a hooking library writes: an indirect
// jump through the 64-bit address behind it, here to the alternative entry.
.macro RELAY name
    .balign 16
\name\()Relay:
    .byte 0xFF, 0x25
    .long 0
    .quad \name\()Alt
.endm

    RELAY ScalarInterp
    RELAY GetInterpResult
    RELAY PivotOffset
    RELAY PivotPosInterp
    RELAY CameraTick
