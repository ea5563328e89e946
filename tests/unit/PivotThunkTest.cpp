// The pivot thunk must hand the host's function exactly what its caller passed:
// the four register slots (integer or vector, as the host convention shares
// them), the stack arguments above the shadow space, and the return address.

#include "CameraTestSupport.h"

namespace qm {

using namespace cameratest;

// Where the stack stood when the thunk called its helper (rsp just before the
// call, so a multiple of 16 when the host convention is kept); 0 while the
// helper has not run.
extern "C" uintptr_t helperCallStack;
uintptr_t helperCallStack = 0;

// The unit tests link with --wrap=ScalePivotSpeeds, so the thunk's call lands
// here first. It notes the stack and spoils every volatile register the
// helper may use (rcx, the camera, excepted), so that an argument register the
// thunk failed to save shows whatever the helper was compiled to touch.
asm(R"(
    .text
    .globl __wrap_ScalePivotSpeeds
    .type __wrap_ScalePivotSpeeds, @function
__wrap_ScalePivotSpeeds:
    leaq 8(%rsp), %rax
    movq %rax, helperCallStack(%rip)
    movabsq $0x5A5A5A5A5A5A5A5A, %rax
    movq %rax, %rdx
    movq %rax, %r8
    movq %rax, %r9
    movq %rax, %r10
    movq %rax, %r11
    movq %rax, %xmm0
    movq %rax, %xmm1
    movq %rax, %xmm2
    movq %rax, %xmm3
    movq %rax, %xmm4
    movq %rax, %xmm5
    jmp __real_ScalePivotSpeeds@PLT
    .size __wrap_ScalePivotSpeeds, .-__wrap_ScalePivotSpeeds
)");

// Registers the host convention keeps across a call: rbx, rbp, rdi, rsi,
// r12-r15, then xmm6-xmm15.
struct CalleeSaved {
    uint64_t gpr[8];
    uint64_t xmm[10][2];
};

// Loads `in` into the callee-saved registers, calls fn as the host would (one
// null argument, shadow space, aligned stack) and stores what the registers
// hold afterwards into `out`.
extern "C" void CallKeepingRegisters(const void* fn, const CalleeSaved* in, CalleeSaved* out);
asm(R"(
    .text
    .globl CallKeepingRegisters
    .type CallKeepingRegisters, @function
CallKeepingRegisters:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %rdx
    subq $32, %rsp
    movq %rdi, %rax
    movq %rsi, %r11
    movdqu 64(%r11), %xmm6
    movdqu 80(%r11), %xmm7
    movdqu 96(%r11), %xmm8
    movdqu 112(%r11), %xmm9
    movdqu 128(%r11), %xmm10
    movdqu 144(%r11), %xmm11
    movdqu 160(%r11), %xmm12
    movdqu 176(%r11), %xmm13
    movdqu 192(%r11), %xmm14
    movdqu 208(%r11), %xmm15
    movq 0(%r11), %rbx
    movq 8(%r11), %rbp
    movq 16(%r11), %rdi
    movq 24(%r11), %rsi
    movq 32(%r11), %r12
    movq 40(%r11), %r13
    movq 48(%r11), %r14
    movq 56(%r11), %r15
    xorl %ecx, %ecx
    call *%rax
    addq $32, %rsp
    popq %r11
    movq %rbx, 0(%r11)
    movq %rbp, 8(%r11)
    movq %rdi, 16(%r11)
    movq %rsi, 24(%r11)
    movq %r12, 32(%r11)
    movq %r13, 40(%r11)
    movq %r14, 48(%r11)
    movq %r15, 56(%r11)
    movdqu %xmm6, 64(%r11)
    movdqu %xmm7, 80(%r11)
    movdqu %xmm8, 96(%r11)
    movdqu %xmm9, 112(%r11)
    movdqu %xmm10, 128(%r11)
    movdqu %xmm11, 144(%r11)
    movdqu %xmm12, 160(%r11)
    movdqu %xmm13, 176(%r11)
    movdqu %xmm14, 192(%r11)
    movdqu %xmm15, 208(%r11)
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size CallKeepingRegisters, .-CallKeepingRegisters
)");

namespace {

const char* const kCalleeSavedNames[8] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};

// Six integer or pointer and four float arguments each; between them the two
// shapes put values in all eight argument registers, and six on the stack.
using IntsFirst = host::Vec4*(QM_HOSTCALL*)(void* a1, uint64_t a2, float f3, float f4, uint64_t a5, float f6,
                                            void* a7, float f8, uint64_t a9, uint64_t a10);
using FloatsFirst = host::Vec4*(QM_HOSTCALL*)(float f1, float f2, uint64_t a3, void* a4, float f5, uint64_t a6,
                                              float f7, uint64_t a8, void* a9, uint64_t a10);

// High halves set, so a 32-bit slip shows.
const uint64_t kInts[6] = {0x0123'4567'89AB'CDEFu, 0xFEDC'BA98'7654'3210u, 0x8000'0000'0000'0001u,
                           0x0000'0000'FFFF'FFFFu, 0x7FFF'FFFF'0000'0000u, 0xA5A5'A5A5'5A5A'5A5Au};
const uint32_t kFloats[4] = {0x7F812345u, 0x3FC00000u, 0x00000003u, 0xFF9ABCDEu};

struct Received {
    uint64_t ints[6];
    uint32_t floats[4];
    // Where the first stack argument lay: the same for a direct call and one
    // through the thunk only if the thunk left the stack as it found it.
    const void* firstStackArgument;
    int calls;
};

Received received;
alignas(16) host::Vec4 hostResult;

host::Vec4* QM_HOSTCALL ReceiveIntsFirst(void* a1, uint64_t a2, float f3, float f4, uint64_t a5, float f6, void* a7,
                                         float f8, uint64_t a9, uint64_t a10) {
    received = {{reinterpret_cast<uint64_t>(a1), a2, a5, reinterpret_cast<uint64_t>(a7), a9, a10},
                {Bits(f3), Bits(f4), Bits(f6), Bits(f8)},
                &a5,
                received.calls + 1};
    return &hostResult;
}

host::Vec4* QM_HOSTCALL ReceiveFloatsFirst(float f1, float f2, uint64_t a3, void* a4, float f5, uint64_t a6, float f7,
                                           uint64_t a8, void* a9, uint64_t a10) {
    received = {{a3, reinterpret_cast<uint64_t>(a4), a6, a8, reinterpret_cast<uint64_t>(a9), a10},
                {Bits(f1), Bits(f2), Bits(f5), Bits(f7)},
                &f5,
                received.calls + 1};
    return &hostResult;
}

__attribute__((noinline)) host::Vec4* CallIntsFirst(IntsFirst fn) {
    return fn(reinterpret_cast<void*>(kInts[0]), kInts[1], FromBits(kFloats[0]), FromBits(kFloats[1]), kInts[2],
              FromBits(kFloats[2]), reinterpret_cast<void*>(kInts[3]), FromBits(kFloats[3]), kInts[4], kInts[5]);
}

__attribute__((noinline)) host::Vec4* CallFloatsFirst(FloatsFirst fn) {
    return fn(FromBits(kFloats[0]), FromBits(kFloats[1]), kInts[0], reinterpret_cast<void*>(kInts[1]),
              FromBits(kFloats[2]), kInts[2], FromBits(kFloats[3]), kInts[3], reinterpret_cast<void*>(kInts[4]),
              kInts[5]);
}

struct Shape {
    const char* name;
    void* receiver;
    host::Vec4* (*call)(void* fn);
};

const Shape kShapes[] = {
    {"integers first", reinterpret_cast<void*>(&ReceiveIntsFirst),
     [](void* fn) { return CallIntsFirst(reinterpret_cast<IntsFirst>(fn)); }},
    {"floats first", reinterpret_cast<void*>(&ReceiveFloatsFirst),
     [](void* fn) { return CallFloatsFirst(reinterpret_cast<FloatsFirst>(fn)); }},
};

class PivotThunk : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        ChangeSettings([&](Settings& s) { s.speedMultiplier = 2.0f; s.speedMultiplierZ = 4.0f; });
        camera.SetFloat(host::kPivotSpeed, 3.0f);
        camera.SetFloat(host::kPivotSpeedZ, 5.0f);
    }

    // Calls the receiver directly and then through the thunk from the same
    // frame, and checks the thunk's call against the direct one.
    void CheckForwarding(const Shape& shape) {
        received = {};
        EXPECT_EQ(shape.call(shape.receiver), &hostResult);
        const void* directStackArgument = received.firstStackArgument;

        PivotPosInterpTrampoline = shape.receiver;
        received = {};
        EXPECT_EQ(shape.call(reinterpret_cast<void*>(&PivotPosInterpDetour)), &hostResult);
        EXPECT_EQ(received.calls, 1);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(received.ints[i], kInts[i]) << "integer " << i;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(received.floats[i], kFloats[i]) << "float " << i;
        EXPECT_EQ(received.firstStackArgument, directStackArgument);
    }

    FakeCamera camera;
};

TEST_F(PivotThunk, ForwardsEveryArgumentDuringAnUpdate) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        camera.SetFloat(host::kPivotSpeed, 3.0f);
        camera.SetFloat(host::kPivotSpeedZ, 5.0f);
        DuringUpdate(camera, [&] { CheckForwarding(shape); });
        // Scaled once, by the call through the thunk.
        EXPECT_EQ(camera.Float(host::kPivotSpeed), 6.0f);
        EXPECT_EQ(camera.Float(host::kPivotSpeedZ), 20.0f);
    }
}

host::Vec4* QM_HOSTCALL ReceiveAnything(void*) { return &hostResult; }

TEST_F(PivotThunk, RunsTheHelperOnAnAlignedStackAndKeepsCalleeSavedRegisters) {
    CalleeSaved in;
    for (int i = 0; i < 8; ++i) in.gpr[i] = 0x1111'0000'0000'0000u * (i + 1) + 0x0101u * i;
    for (int i = 0; i < 10; ++i) in.xmm[i][0] = 0xC0DE'0000'0000'0000u + i, in.xmm[i][1] = 0xFACE'0000'0000'0000u + i;
    PivotPosInterpTrampoline = reinterpret_cast<void*>(&ReceiveAnything);

    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "during an update" : "outside an update");
        helperCallStack = 0;
        CalleeSaved out = {};
        const auto call = [&] { CallKeepingRegisters(reinterpret_cast<const void*>(&PivotPosInterpDetour), &in, &out); };
        if (update)
            DuringUpdate(camera, call);
        else
            call();
        if (update) {
            ASSERT_NE(helperCallStack, 0u) << "the helper did not run";
            EXPECT_EQ(helperCallStack % 16, 0u) << "the helper was called on a misaligned stack";
        } else {
            EXPECT_EQ(helperCallStack, 0u);
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out.gpr[i], in.gpr[i]) << kCalleeSavedNames[i];
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(out.xmm[i][0], in.xmm[i][0]) << "xmm" << i + 6;
            EXPECT_EQ(out.xmm[i][1], in.xmm[i][1]) << "xmm" << i + 6;
        }
    }
}

TEST_F(PivotThunk, ForwardsEveryArgumentOutsideAnUpdate) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        CheckForwarding(shape);
        EXPECT_EQ(camera.Float(host::kPivotSpeed), 3.0f);
        EXPECT_EQ(camera.Float(host::kPivotSpeedZ), 5.0f);
    }
}

}  // namespace

}  // namespace qm
