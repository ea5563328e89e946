#include "hook/ChainWalk.h"

#include <cstring>

#include "hook/RelativeBranch.h"

namespace qm {

ChainEnd WalkChain(uintptr_t start, const Extent& host, const ReadCode& read) {
    ChainEnd end;
    end.at = start;
    for (;;) {
        uint8_t branch[kRelativeBranchBytes];
        if (!read(end.at, branch, 1)) {
            end.stop = ChainEnd::Stop::kUnreadable;
            return end;
        }
        if (!IsRelativeBranch(branch[0])) {
            end.stop = ChainEnd::Stop::kCode;
            return end;
        }
        if (end.hops == kMaxChainHops) {
            end.stop = ChainEnd::Stop::kHopLimit;
            return end;
        }
        if (!read(end.at, branch, sizeof branch)) {
            end.stop = ChainEnd::Stop::kUnreadable;
            return end;
        }
        end.at = BranchDestination(end.at, branch);
        ++end.hops;
        if (!host.Holds(end.at)) ++end.depth;
    }
}

}  // namespace qm
