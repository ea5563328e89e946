#include "scan/Scanner.h"

#include <string>

#include "log/Logger.h"
#include "os/os.h"
#include "scan/HostImage.h"
#include "scan/PatternSearcher.h"
#include "scan/Readable.h"

namespace qm {

namespace {

// GetModuleFileNameA's buffer in the region line: paths are cut to 99 chars.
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
                    os::ModuleFileName(reinterpret_cast<void*>(region.allocationBase), kRegionPathChars).c_str());
            // Guard and no-access pages of the image pass the test above but
            // would fault the game if read.
            if (IsReadableProtection(region.protect) && searcher.Length() != 0) {
                searcher.Scan(reinterpret_cast<const uint8_t*>(region.base), region.size, matches);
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
