// The pivot thunk must hand the host's function exactly what its caller passed:
// the four register slots (integer or vector, as the host convention shares
// them), the stack arguments above the shadow space, and the return address.

#include "CameraTestSupport.h"

namespace qm {

using namespace cameratest;

namespace {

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
        Set(Config.speedMultiplier, 2.0f);
        Set(Config.speedMultiplierZ, 4.0f);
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
