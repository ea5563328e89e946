#include "scan/Scanner.h"

#include <atomic>
#include <string>

#include "log/Logger.h"
#include "os/os.h"
#include "scan/PatternSearcher.h"

namespace qm {

namespace {

// GetModuleFileNameA's buffer in the region line: paths are cut to 99 chars.
constexpr size_t kRegionPathChars = 100;

std::atomic<uintptr_t> mainModuleBase{0};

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

uintptr_t GetMainModuleBase() {
    uintptr_t cached = mainModuleBase.load(std::memory_order_acquire);
    if (cached != 0) return cached;
    const uint32_t bytes = os::EnumProcessModulesSize();
    if (bytes == 0) return 0;
    std::vector<void*> modules((bytes + sizeof(void*) - 1) / sizeof(void*));
    if (os::EnumProcessModules(modules.data(), bytes) && modules[0] != nullptr) {
        cached = reinterpret_cast<uintptr_t>(modules[0]);
        mainModuleBase.store(cached, std::memory_order_release);
    }
    return cached;
}

void detail::ForgetMainModuleBase() { mainModuleBase.store(0, std::memory_order_release); }

bool IsReadableProtection(uint32_t protect) {
    // PAGE_READONLY, READWRITE, WRITECOPY and their EXECUTE_ forms.
    constexpr uint32_t kReadRights = 0x02 | 0x04 | 0x08 | 0x20 | 0x40 | 0x80;
    return (protect & os::kPageGuard) == 0 && (protect & kReadRights) != 0;
}

bool IsReadable(uintptr_t address, size_t length) {
    if (length == 0) return true;
    const uintptr_t end = address + length;
    if (end < address) return false;
    uintptr_t at = address;
    while (at < end) {
        os::Region region;
        uint32_t error = 0;
        if (!os::QueryRegion(at, region, error)) return false;
        if (region.state != os::kMemCommit || !IsReadableProtection(region.protect)) return false;
        const uintptr_t next = region.base + region.size;
        if (next <= at) return next == 0;  // the region reaches the top of the address space
        at = next;
    }
    return true;
}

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
