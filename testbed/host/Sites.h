/*
 * Declares the memory contract between the C++ host and its assembly. A caller fills a call block
 * and passes its address to a Site function, which loads the arguments from fixed offsets and
 * leaves the outcome in result. The Impl and Body functions are the C++ end of those calls. The
 * byte labels at the end give the patching code the addresses it rewrites or jumps to.
 */
#pragma once
// The assembly side of the host (Sites.S): the five camera functions, the call
// sites that the module's signatures find, and the blocks through which C++
// hands those sites their arguments.

#include <cstddef>
#include <cstdint>

#include "SiteLayout.h"

// Aligned to 16 so that aligned SSE moves can load and store it whole.
struct alignas(16) Vec4 {
    float x, y, z, w;
};

// The order of the fields is not the order of the arguments: ScalarInterpImpl takes flag before e
// and f. Seven bytes of padding follow flag, putting result at 32.
struct ScalarCall {
    void* interp;
    float target, rate, e, f;
    uint8_t flag;
    void* result;
};

// Laid out like ScalarCall up to flag, but result is a float and so sits at 28 instead of 32.
struct SetGetCall {
    void* interp;
    float target, rate, e, f;
    uint8_t flag;
    float result;
};

// Has no a2 or a4, since those are the two addresses inside frame. The buffer belongs to the
// caller and must reach past frame + 0x1410 by a whole vector.
struct OffsetCall {
    void* object;
    uint8_t* frame;  // the vector pointers passed are frame + 0x1410 and frame + 0x11A0
    float a3;
    uint64_t a5, a6;
    float* result;
};

struct alignas(16) PosCall {
    void* a1;
    void* a2;
    float a3, a4;
    uint64_t a5;
    float a6;
    uint64_t a7;
    Vec4* result;
    // Starts at 64, the next multiple of 16 after result ends at 56. The vector stored at 0x12B0
    // takes 16 bytes and so ends exactly at the size, 0x12C0.
    alignas(16) uint8_t frame[QM_POS_FRAME_SIZE];
};

// The assembly sees only the numbers from SiteLayout.h, so moving a field without them stops the
// build here instead of making a site read the wrong bytes.
static_assert(offsetof(ScalarCall, interp) == QM_SCALAR_INTERP && offsetof(ScalarCall, target) == QM_SCALAR_TARGET &&
              offsetof(ScalarCall, rate) == QM_SCALAR_RATE && offsetof(ScalarCall, e) == QM_SCALAR_E &&
              offsetof(ScalarCall, f) == QM_SCALAR_F && offsetof(ScalarCall, flag) == QM_SCALAR_FLAG &&
              offsetof(ScalarCall, result) == QM_SCALAR_RESULT);
static_assert(offsetof(SetGetCall, interp) == QM_SETGET_INTERP && offsetof(SetGetCall, target) == QM_SETGET_TARGET &&
              offsetof(SetGetCall, rate) == QM_SETGET_RATE && offsetof(SetGetCall, e) == QM_SETGET_E &&
              offsetof(SetGetCall, f) == QM_SETGET_F && offsetof(SetGetCall, flag) == QM_SETGET_FLAG &&
              offsetof(SetGetCall, result) == QM_SETGET_RESULT);
static_assert(offsetof(OffsetCall, object) == QM_OFFSET_OBJECT && offsetof(OffsetCall, frame) == QM_OFFSET_FRAME &&
              offsetof(OffsetCall, a3) == QM_OFFSET_A3 && offsetof(OffsetCall, a5) == QM_OFFSET_A5 &&
              offsetof(OffsetCall, a6) == QM_OFFSET_A6 && offsetof(OffsetCall, result) == QM_OFFSET_RESULT);
static_assert(offsetof(PosCall, a1) == QM_POS_A1 && offsetof(PosCall, a2) == QM_POS_A2 &&
              offsetof(PosCall, a3) == QM_POS_A3 && offsetof(PosCall, a4) == QM_POS_A4 &&
              offsetof(PosCall, a5) == QM_POS_A5 && offsetof(PosCall, a6) == QM_POS_A6 &&
              offsetof(PosCall, a7) == QM_POS_A7 && offsetof(PosCall, result) == QM_POS_RESULT &&
              offsetof(PosCall, frame) == QM_POS_FRAME);

extern "C" {
void SiteScalarInterp(ScalarCall* call);
void SiteInterpSetGet(SetGetCall* call);
void SitePivotOffset(OffsetCall* call);
void SitePivotPosInterp(PosCall* call);
// Declared as a function so that C++ can call it directly; the other four entries are byte labels,
// which is why only this one needs a cast in the patch table.
uintptr_t CameraTick(void* camera, float frameTime, uintptr_t a, uintptr_t b);

// The C++ bodies behind the entries (Game.cpp).
void* ScalarInterpImpl(void* interp, float target, float rate, uint8_t flag, float e, float f);
float GetInterpResultImpl(void* interp);
float* PivotOffsetImpl(void* object, void* a2, float a3, void* a4, uint64_t a5, uint64_t a6);
Vec4* PivotPosInterpImpl(void* a1, void* a2, float a3, float a4, uint64_t a5, float a6, uint64_t a7);
uintptr_t CameraTickBody(void* camera, float frameTime, uintptr_t a, uintptr_t b);

// Code labels, only ever used for their addresses.
extern uint8_t ScalarInterp[], GetInterpResult[], PivotOffset[], PivotPosInterp[];
// Arrays, so that the bare name is the address. Refuse reaches these with a short jump, so each
// must stay within -128 to 127 bytes of its function's entry + 4.
extern uint8_t ScalarInterpAlt[], GetInterpResultAlt[], PivotOffsetAlt[], PivotPosInterpAlt[], CameraTickAlt[];
extern uint8_t ScalarInterpRelay[], GetInterpResultRelay[], PivotOffsetRelay[], PivotPosInterpRelay[], CameraTickRelay[];
extern uint8_t ScalarInterpSignature[], GetInterpResultSignature[], PivotOffsetSignature[], PivotPosInterpSignature[],
    CameraTickSignature[];
}
