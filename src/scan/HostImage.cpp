#include "scan/HostImage.h"

#include <mutex>
#include <vector>

#include "os/os.h"

namespace qm {

namespace {

// What is known of the host image, filled in as it is first asked for. Only
// the installation task asks, a few times per hook, so one lock serves.
struct Known {
    uintptr_t base = 0;
    bool extentKnown = false;
    Extent extent;
};

std::mutex knownLock;
Known known;

uintptr_t BaseLocked() {
    if (known.base != 0) return known.base;
    const uint32_t bytes = os::EnumProcessModulesSize();
    if (bytes == 0) return 0;
    std::vector<void*> modules((bytes + sizeof(void*) - 1) / sizeof(void*));
    if (os::EnumProcessModules(modules.data(), bytes) && modules[0] != nullptr)
        known.base = reinterpret_cast<uintptr_t>(modules[0]);
    return known.base;
}

}  // namespace

uintptr_t GetMainModuleBase() {
    std::lock_guard<std::mutex> guard(knownLock);
    return BaseLocked();
}

Extent GetHostExtent() {
    std::lock_guard<std::mutex> guard(knownLock);
    if (!known.extentKnown) {
        Extent e;
        if (!os::GetModuleExtent(reinterpret_cast<void*>(BaseLocked()), e.base, e.size)) return Extent{};
        known.extent = e;
        known.extentKnown = true;
    }
    return known.extent;
}

void detail::ForgetHostImage() {
    std::lock_guard<std::mutex> guard(knownLock);
    known = {};
}

}  // namespace qm
