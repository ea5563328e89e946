#pragma once
// Moves a function's first instructions to a trampoline at another address,
// so the overwritten bytes can still be run from there. Branches and
// RIP-relative operands keep naming the same places; a branch that no longer
// reaches is widened or turned into an absolute form. Works on plain buffers:
// where the bytes are read or written and the address they run at are given
// separately, so natively a test can "move" code between made-up addresses.

#include <cstddef>
#include <cstdint>

#include "X64Decoder.h"

namespace x64 {

// The patch the hooking library writes at a target: E9 rel32.
inline constexpr size_t kPatchLength = 5;
// Room that is always enough for a trampoline: five copied instructions at
// their widest, plus the jump back.
inline constexpr size_t kMaxTrampoline = 5 * 32 + 16;

enum class RelocateStatus {
    kOk,
    kUndecodable,         // an instruction the decoder does not know, or truncated input
    kLoopBranch,          // loop/loope/loopne/jrcxz/jecxz: no wider form to re-target with
    kTooShort,            // the function ends (ret/jmp) before the patch length, without padding
    kBranchIntoPatch,     // a copied branch lands on the bytes the patch overwrites
    kOutOfRange,          // a RIP-relative operand no longer reaches its target from the trampoline
    kNoRoom,              // the output buffer is too small
};

const char* RelocateStatusText(RelocateStatus status);

struct Relocation {
    RelocateStatus status = RelocateStatus::kUndecodable;
    size_t sourceLength = 0;   // bytes of whole instructions taken from the source (>= kPatchLength when ok)
    size_t outputLength = 0;   // bytes written to the trampoline, the jump back included
    bool flowEnds = false;     // the copy ends in ret/jmp, so no jump back was needed
};

// Copies whole instructions from `source` (of which `available` bytes may be
// read; it runs at `sourceAddress`) until they cover at least `minLength`
// bytes, rewritten for `out`, which will run at `outAddress`, then appends a
// jump back to the first instruction not copied. Nothing useful is left in
// `out` unless the status is kOk.
Relocation Relocate(const uint8_t* source, size_t available, uint64_t sourceAddress, uint8_t* out,
                    size_t outCapacity, uint64_t outAddress, size_t minLength = kPatchLength);

// Writes a jump from `at` to `target`: E9 rel32 when it reaches, else
// FF 25 00000000 <abs64>. Returns the bytes written (5 or 14), 0 if
// `capacity` is too small.
size_t WriteJump(uint8_t* out, size_t capacity, uint64_t at, uint64_t target);

// The relay the hooking library jumps to: FF 25 00000000 <abs64 target>, 14 bytes.
inline constexpr size_t kRelayLength = 14;
void WriteRelay(uint8_t* out, uint64_t target);

// The 5-byte E9 patch from `at` to `destination`; false if it does not reach.
bool MakePatch(uint8_t (&patch)[kPatchLength], uint64_t at, uint64_t destination);

inline bool FitsRel32(int64_t delta) { return delta >= INT32_MIN && delta <= INT32_MAX; }

}  // namespace x64
