#include "scan/Scanner.h"

#include <algorithm>

#include "log/Logger.h"
#include "os/Paths.h"
#include "os/os.h"
#include "scan/HostImage.h"
#include "scan/PatternSet.h"
#include "scan/Readable.h"

namespace qm {

namespace {

// GetModuleFileNameW's buffer in the region line: paths are cut to 99 units.
constexpr size_t kRegionPathChars = 100;

std::string PatternText(const std::vector<PatternByte>& pattern) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(pattern.size() * 3);
    for (PatternByte element : pattern) {
        if (element < 0x100) {
            text.push_back(digits[element >> 4]);
            text.push_back(digits[element & 0xF]);
        } else {
            text += "??";
        }
        text.push_back(' ');
    }
    return text;
}

// The region walk's query can be stale by the time a byte is read: another
// party may change a page's protection meanwhile. Each piece is asked for
// again right before it is read, so such a change can only strike within one
// piece's scan rather than the region's whole.
constexpr size_t kScanPieceBytes = size_t{1} << 20;

// Scans [begin, end) a piece at a time for the wanted patterns of set, each
// piece just queried readable and read directly (copying it through the read
// that cannot fault would cost the scan most of its speed). Gives false when
// some of it could not be read then and was passed over.
bool ScanRegion(const PatternSet& set, uint32_t wanted, uintptr_t begin, uintptr_t end,
                std::vector<std::vector<uintptr_t>>& matches) {
    size_t longest = 0;
    for (size_t i = 0; i < set.Count(); ++i)
        if ((wanted >> i & 1) != 0) longest = std::max(longest, set.Length(i));
    bool whole = true;
    uintptr_t at = begin;
    while (at < end) {
        os::Region now;
        uint32_t error = 0;
        if (!os::QueryRegion(at, now, error)) return false;
        const uintptr_t nowEnd = now.base + now.size > now.base ? now.base + now.size : UINTPTR_MAX;
        const uintptr_t readable = std::min(end, nowEnd);
        if (readable <= at) return false;
        if (now.state != os::kMemCommit || !IsReadableProtection(now.protect)) {
            whole = false;
            at = readable;
            continue;
        }
        const uintptr_t pieceEnd = std::min(readable, at + kScanPieceBytes);
        // A match may start near the piece's end and run on into the next
        // one, as far as the bytes just found readable go; one that starts in
        // the next piece is left to that piece.
        const uintptr_t readEnd = std::min(readable, pieceEnd + longest - 1);
        set.Scan(reinterpret_cast<const uint8_t*>(at), readEnd - at, wanted, matches);
        for (size_t i = 0; i < set.Count(); ++i)
            if ((wanted >> i & 1) != 0)
                while (!matches[i].empty() && matches[i].back() >= pieceEnd) matches[i].pop_back();
        at = pieceEnd;
    }
    return whole;
}

bool QualifiesForScan(const os::Region& region, uintptr_t base) {
    return region.state == os::kMemCommit && (region.protect & 0xFF) != 0 && region.allocationBase == base;
}

}  // namespace

ImageSearch::ImageSearch(const std::vector<std::vector<PatternByte>>& patterns) {
    const uintptr_t base = GetMainModuleBase();
    const PatternSet set(patterns);
    // An empty pattern is never scanned for, and so never found.
    uint32_t wanted = 0, scannable = 0;
    for (size_t i = 0; i < patterns.size() && i < 32; ++i) {
        outcomes.push_back({patterns[i], {}, 0});
        wanted |= uint32_t{1} << i;
        if (!patterns[i].empty()) scannable |= uint32_t{1} << i;
    }
    std::vector<std::vector<uintptr_t>> matches(outcomes.size());
    auto endFor = [&](uint32_t still) {
        for (size_t i = 0; i < outcomes.size(); ++i)
            if ((still >> i & 1) != 0) outcomes[i].regions = regions.size();
    };
    uintptr_t address = base;
    while (wanted != 0) {
        os::Region region;
        uint32_t error = 0;
        if (!os::QueryRegion(address, region, error)) {
            endOfMemory = error == os::kErrorInvalidParameter;
            endError = error;
            break;
        }
        if (QualifiesForScan(region, base)) {
            Region seen{region.base, static_cast<int32_t>(region.size),
                        ModulePath(reinterpret_cast<void*>(region.allocationBase), kRegionPathChars), false,
                        true};
            // Guard and no-access pages of the image pass the test above but
            // would fault the game if read.
            const uint32_t scanning = wanted & scannable;
            if (IsReadableProtection(region.protect) && scanning != 0) {
                seen.scanned = true;
                seen.whole = ScanRegion(set, scanning, region.base, region.base + region.size, matches);
            }
            regions.push_back(std::move(seen));
            for (size_t i = 0; i < outcomes.size(); ++i)
                if ((scanning >> i & 1) != 0 && !matches[i].empty()) {
                    outcomes[i].matches = std::move(matches[i]);
                    outcomes[i].regions = regions.size();
                    wanted &= ~(uint32_t{1} << i);
                }
        }
        const uintptr_t next = region.base + region.size;
        // A region that ends at the top of the address space (or a query that
        // makes no progress) would start the walk over forever.
        if (next <= address) break;
        address = next;
    }
    endFor(wanted);
}

std::vector<uintptr_t> ImageSearch::Report(size_t i) const {
    Logger& log = *Logger::Instance();
    const Outcome& o = outcomes[i];
    log.Log("Search pattern: %s", PatternText(o.pattern).c_str());
    for (size_t r = 0; r < o.regions; ++r) {
        const Region& region = regions[r];
        log.Log("Searching region: %p %d %s", reinterpret_cast<void*>(region.base), region.size, region.path.c_str());
        if (!region.scanned || o.pattern.empty()) continue;
        if (!region.whole)
            log.Log("Part of region %p could not be read when searched and was passed over.",
                    reinterpret_cast<void*>(region.base));
    }
    for (uintptr_t match : o.matches) log.Log("Found signature at %p", reinterpret_cast<void*>(match));
    if (o.matches.empty()) {
        if (endOfMemory)
            log.Log("End of process memory.");
        else
            log.Log("VirtualQuery error: %i.", static_cast<int>(endError));
    }
    return o.matches;
}

std::vector<uintptr_t> FindPattern(const std::vector<PatternByte>& pattern) { return ImageSearch({pattern}).Report(0); }

}  // namespace qm
