# Functions for the stand-in's self-test, each opening with one of the shapes
# the relocator must handle (or refuse). Windows x64 convention: arguments in
# rcx, rdx; result in eax.
    .intel_syntax noprefix
    .text

# a + b, behind an ordinary frame.
    .globl st_plain
st_plain:
    push rbx
    sub rsp, 0x20
    lea eax, [rcx + rdx]
    add rsp, 0x20
    pop rbx
    ret

# st_value + a: a RIP-relative load first.
    .globl st_rip
st_rip:
    mov eax, dword ptr [rip + st_value]
    add eax, ecx
    ret

# a == 0 ? 100 : a + 1: a short conditional jump among the first bytes.
    .globl st_jcc
st_jcc:
    test ecx, ecx
    jz 1f
    lea eax, [rcx + 1]
    ret
1:  mov eax, 100
    ret

# 2a + 1: a relative call first.
    .globl st_call
st_call:
    call st_double
    add eax, 1
    ret

st_double:
    lea eax, [rcx + rcx]
    ret

# 2a, through an indirect jump, the way a relay or import thunk looks.
    .globl st_slot
st_slot:
    jmp qword ptr [rip + st_slot_pointer]

# 0: shorter than the patch but followed by padding.
    .globl st_tiny
st_tiny:
    xor eax, eax
    ret
    int3
    int3

# Refused: jrcxz +0 first (it changes nothing, the host uses it the same way).
    .globl st_refused
st_refused:
    .byte 0xE3, 0x00
    lea eax, [rcx + rdx]
    ret

# Refused: a loop back onto the patched bytes.
    .globl st_loopback
st_loopback:
1:  dec ecx
    jnz 1b
    mov eax, ecx
    ret

# Refused: ends before byte 5, real code right after it.
    .globl st_short
st_short:
    mov eax, ecx
    ret
    .globl st_after_short
st_after_short:
    push rbp
    mov eax, 1
    pop rbp
    ret

# Another party's relay inside this image: jumps to whatever
# st_other_pointer holds.
    .globl st_other_relay
st_other_relay:
    jmp qword ptr [rip + st_other_pointer]

    .data
    .globl st_value
st_value:
    .long 40
st_slot_pointer:
    .quad st_double
    .globl st_other_pointer
st_other_pointer:
    .quad 0
    .globl st_data
st_data:
    .quad 0, 0
