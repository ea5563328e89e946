#include "hook/ChainWalk.h"

#include <cstring>

#include "hook/RelativeBranch.h"

namespace qm {

namespace {

// What the chain walk finds at one address.
struct Step {
    enum Kind { kCode, kHop, kUnreadable } kind = kCode;
    // kHop: where the jump leads.
    uintptr_t to = 0;
    // kUnreadable: where the bytes that could not be read begin.
    uintptr_t unreadable = 0;
};

// The jumps other hooking libraries put at a function's start: E8/E9 rel32,
// EB rel8, and FF 25 through a rip-relative slot (the library's own relay
// among them), whose slot is read through the same reader.
Step StepAt(uintptr_t p, const ReadCode& read) {
    uint8_t code[6];
    if (!read(p, code, 1)) return {Step::kUnreadable, 0, p};
    size_t length = 0;
    switch (code[0]) {
        case 0xE8:
        case 0xE9:
            length = kRelativeBranchBytes;
            break;
        case 0xEB:
            length = 2;
            break;
        case 0xFF:
            if (!read(p, code, 2)) return {Step::kUnreadable, 0, p};
            // FF 15 (a call through memory) and the other FF forms are code.
            if (code[1] != 0x25) return {};
            length = 6;
            break;
        default:
            return {};
    }
    if (!read(p, code, length)) return {Step::kUnreadable, 0, p};
    if (code[0] == 0xEB) {
        const auto rel8 = static_cast<int8_t>(code[1]);
        return {Step::kHop, p + 2 + static_cast<uintptr_t>(static_cast<intptr_t>(rel8))};
    }
    if (code[0] == 0xFF) {
        int32_t displacement;
        std::memcpy(&displacement, code + 2, sizeof displacement);
        const uintptr_t slot = p + 6 + static_cast<uintptr_t>(static_cast<intptr_t>(displacement));
        uint64_t to;
        if (!read(slot, &to, sizeof to)) return {Step::kUnreadable, 0, slot};
        return {Step::kHop, static_cast<uintptr_t>(to)};
    }
    return {Step::kHop, BranchDestination(p, code)};
}

}  // namespace

ChainEnd WalkChain(uintptr_t start, const Extent& host, const ReadCode& read, const StopAt& stopAt) {
    ChainEnd end;
    end.at = start;
    for (;;) {
        if (stopAt && stopAt(end.at)) {
            end.stop = ChainEnd::Stop::kReached;
            return end;
        }
        const Step step = StepAt(end.at, read);
        if (step.kind == Step::kCode) {
            end.stop = ChainEnd::Stop::kCode;
            return end;
        }
        if (step.kind == Step::kUnreadable) {
            end.stop = ChainEnd::Stop::kUnreadable;
            end.unreadable = step.unreadable;
            return end;
        }
        if (end.hops == kMaxChainHops) {
            end.stop = ChainEnd::Stop::kHopLimit;
            return end;
        }
        end.at = step.to;
        ++end.hops;
        if (!host.Holds(end.at)) ++end.depth;
    }
}

}  // namespace qm
