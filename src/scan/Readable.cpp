#include "scan/Readable.h"

#include "os/os.h"

namespace qm {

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

bool ReadProcessCode(uintptr_t address, void* out, size_t length) {
    // The query keeps guard pages untouched, which a read would set off.
    return IsReadable(address, length) && os::ReadMemory(address, out, length);
}

}  // namespace qm
