// PivotPosInterpDetour: the host passes arguments we do not know (registers
// and stack), so this forwards them untouched. Outside a camera update it is a
// load, a test and the jump; during one it saves the argument registers, lets
// ScalePivotSpeeds (host convention) scale the current camera's speeds,
// restores them and leaves through the trampoline with the stack exactly as
// the caller built it. rax, r10 and r11 are scratch on entry anyway.
//
// Assembled for PE (mingw, with unwind data so stack walks through the slow
// path stay sane) and for ELF (native tests, with CFI for the same reason).

#if defined(_WIN32)
#define QM_PE 1
#else
#define QM_PE 0
#endif

#if QM_PE
#define FUNCTION(name) .def name; .scl 2; .type 32; .endef; .seh_proc name
#define LOCAL_FUNCTION(name) .def name; .scl 3; .type 32; .endef; .seh_proc name
#define PROLOGUE_END .seh_endprologue
#define PUSH(reg) pushq reg; .seh_pushreg reg
#define ALLOC(n) subq $n, %rsp; .seh_stackalloc n
#define POP(reg) popq reg
#define FREE(n) addq $n, %rsp
#define END(name) .seh_endproc
#else
#define FUNCTION(name) .type name, @function; .cfi_startproc
#define LOCAL_FUNCTION(name) FUNCTION(name)
#define PROLOGUE_END
#define PUSH(reg) pushq reg; .cfi_adjust_cfa_offset 8
#define ALLOC(n) subq $n, %rsp; .cfi_adjust_cfa_offset n
#define POP(reg) popq reg; .cfi_adjust_cfa_offset -8
#define FREE(n) addq $n, %rsp; .cfi_adjust_cfa_offset -n
#define END(name) .cfi_endproc; .size name, .-name
#endif

// 32 bytes of shadow space for the helper, four xmm saves, and 8 bytes that
// bring rsp back to a multiple of 16 after the return address and four pushes.
#define FRAME 104
#define XMM_SAVE 32

    .text

    .globl PivotPosInterpDetour
    .p2align 4
FUNCTION(PivotPosInterpDetour)
PivotPosInterpDetour:
    PROLOGUE_END
#if QM_PE
    movq currentCamera(%rip), %rax
#else
    movq currentCamera@GOTPCREL(%rip), %rax
    movq (%rax), %rax
#endif
    testq %rax, %rax
    jnz PivotPosInterpScale
#if QM_PE
    jmp *PivotPosInterpTrampoline(%rip)
#else
    movq PivotPosInterpTrampoline@GOTPCREL(%rip), %rax
    jmp *(%rax)
#endif
END(PivotPosInterpDetour)

// Entered by a jump with the caller's frame untouched, so it unwinds like a
// function of its own. rax holds the camera.
    .p2align 4
LOCAL_FUNCTION(PivotPosInterpScale)
PivotPosInterpScale:
    PUSH(%rcx)
    PUSH(%rdx)
    PUSH(%r8)
    PUSH(%r9)
    ALLOC(FRAME)
    PROLOGUE_END
    movups %xmm0, XMM_SAVE+0(%rsp)
    movups %xmm1, XMM_SAVE+16(%rsp)
    movups %xmm2, XMM_SAVE+32(%rsp)
    movups %xmm3, XMM_SAVE+48(%rsp)
    movq %rax, %rcx
#if QM_PE
    call ScalePivotSpeeds
#else
    call ScalePivotSpeeds@PLT
#endif
    movups XMM_SAVE+0(%rsp), %xmm0
    movups XMM_SAVE+16(%rsp), %xmm1
    movups XMM_SAVE+32(%rsp), %xmm2
    movups XMM_SAVE+48(%rsp), %xmm3
    FREE(FRAME)
    POP(%r9)
    POP(%r8)
    POP(%rdx)
    POP(%rcx)
#if QM_PE
    jmp *PivotPosInterpTrampoline(%rip)
#else
    movq PivotPosInterpTrampoline@GOTPCREL(%rip), %rax
    jmp *(%rax)
#endif
END(PivotPosInterpScale)

#if !QM_PE
    .section .note.GNU-stack,"",@progbits
#endif
