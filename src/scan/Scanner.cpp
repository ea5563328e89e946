#include "scan/Scanner.h"

#include <algorithm>
#include <string>

#include "log/Logger.h"
#include "os/Paths.h"
#include "os/os.h"
#include "scan/HostImage.h"
#include "scan/PatternSearcher.h"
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

// Scans [begin, end) a piece at a time, each piece just queried readable and
// read directly (copying it through the read that cannot fault would cost the
// scan most of its speed). Gives false when some of it could not be read then
// and was passed over.
bool ScanRegion(const PatternSearcher& searcher, uintptr_t begin, uintptr_t end, std::vector<uintptr_t>& matches) {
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
        const uintptr_t readEnd = std::min(readable, pieceEnd + searcher.Length() - 1);
        const size_t before = matches.size();
        searcher.Scan(reinterpret_cast<const uint8_t*>(at), readEnd - at, matches);
        while (matches.size() > before && matches.back() >= pieceEnd) matches.pop_back();
        at = pieceEnd;
    }
    return whole;
}

bool QualifiesForScan(const os::Region& region, uintptr_t base) {
    return region.state == os::kMemCommit && (region.protect & 0xFF) != 0 && region.allocationBase == base;
}

}  // namespace

std::vector<uintptr_t> FindPattern(const std::vector<PatternByte>& pattern) {
    Logger& log = *Logger::Instance();
    const uintptr_t base = GetMainModuleBase();
    log.Log("Search pattern: %s", PatternText(pattern).c_str());

    const PatternSearcher searcher(pattern);
    std::vector<uintptr_t> matches;
    uintptr_t address = base;
    for (;;) {
        os::Region region;
        uint32_t error = 0;
        if (!os::QueryRegion(address, region, error)) {
            if (error == os::kErrorInvalidParameter)
                log.Log("End of process memory.");
            else
                log.Log("VirtualQuery error: %i.", static_cast<int>(error));
            return matches;
        }
        if (QualifiesForScan(region, base)) {
            log.Log("Searching region: %p %d %s", reinterpret_cast<void*>(region.base),
                    static_cast<int32_t>(region.size),
                    ModulePath(reinterpret_cast<void*>(region.allocationBase), kRegionPathChars).c_str());
            // Guard and no-access pages of the image pass the test above but
            // would fault the game if read.
            if (IsReadableProtection(region.protect) && searcher.Length() != 0) {
                if (!ScanRegion(searcher, region.base, region.base + region.size, matches))
                    log.Log("Part of region %p could not be read when searched and was passed over.",
                            reinterpret_cast<void*>(region.base));
                for (uintptr_t match : matches) log.Log("Found signature at %p", reinterpret_cast<void*>(match));
                if (!matches.empty()) return matches;
            }
        }
        const uintptr_t next = region.base + region.size;
        // A region that ends at the top of the address space (or a query that
        // makes no progress) would start the walk over forever.
        if (next <= address) {
            log.Log("End of process memory.");
            return matches;
        }
        address = next;
    }
}

}  // namespace qm
