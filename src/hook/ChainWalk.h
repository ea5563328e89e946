#pragma once
// Following a hooked function's jumps to the code that finally runs. Another
// mod may have hooked it first, with a jump to its own relay; hooking the end
// of that chain keeps both mods' replacements running. The walk reads code
// only through the reader it is given, so it can be driven over any bytes.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "scan/HostImage.h"

namespace qm {

// Hops followed from a match before the chain is taken as ending there: a
// loop of jumps would otherwise keep the installation task forever.
inline constexpr int kMaxChainHops = 64;

// Copies length bytes at address into out; false when they cannot be read.
using ReadCode = std::function<bool(uintptr_t address, void* out, size_t length)>;

struct ChainEnd {
    enum class Stop {
        // At an instruction that is no jump or call: the code that runs.
        kCode,
        // The bytes of the next step could not be read.
        kUnreadable,
        // Still a jump or call after kMaxChainHops hops.
        kHopLimit,
        // At the address the walk was asked to stop at.
        kReached,
    };

    // Where to hook. At an unreadable slot of an FF 25 jump, the jump itself:
    // the library relocates it whole.
    uintptr_t at = 0;
    Stop stop = Stop::kCode;
    // kUnreadable: where the bytes that could not be read begin (at, or the
    // slot of the jump at `at`).
    uintptr_t unreadable = 0;
    int hops = 0;
    // Hops that landed outside the host image: other mods' relays.
    int depth = 0;
};

// From start, follows E8/E9 rel32, EB rel8 and FF 25 [rip+slot] jumps until
// one of the stops above. host is the host image, for counting the hops that
// leave it. stopAt, when given, ends the walk as kReached on arriving at an
// address it accepts, before anything there is read: the watchdog asks
// whether a chain still leads to its hook, or into this module, whose own
// patch and code the walk would otherwise follow on or stumble over.
using StopAt = std::function<bool(uintptr_t address)>;
ChainEnd WalkChain(uintptr_t start, const Extent& host, const ReadCode& read, const StopAt& stopAt);

// The same, stopping at one address when it is not 0.
inline ChainEnd WalkChain(uintptr_t start, const Extent& host, const ReadCode& read, uintptr_t stopAt = 0) {
    if (stopAt == 0) return WalkChain(start, host, read, StopAt());
    return WalkChain(start, host, read, StopAt([stopAt](uintptr_t address) { return address == stopAt; }));
}

}  // namespace qm
