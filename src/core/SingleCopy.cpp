#include "core/SingleCopy.h"

#include <cstdint>
#include <cstring>

#include "os/Paths.h"
#include "os/os.h"

namespace qm {

namespace {

// Two NUL-terminated UTF-8 paths after the mark; a path longer than its half
// is cut (the module's own is at most 1000 UTF-16 units).
constexpr uint32_t kObjectBytes = 16384;
constexpr uint32_t kPathBytes = (kObjectBytes - 8) / 2;
constexpr char kMark[8] = "QMCOPY1";

void* claim = nullptr;
void* claimView = nullptr;

// Per process: a named object is seen by every process of the session.
std::u16string ObjectName() { return Utf16("Local\\Quillmoor.loaded." + std::to_string(os::CurrentProcessId())); }

void Put(char* at, const std::string& text) {
    const size_t n = text.size() < kPathBytes - 1 ? text.size() : kPathBytes - 1;
    std::memcpy(at, text.data(), n);
    at[n] = '\0';
}

std::string Take(const char* at) { return std::string(at, strnlen(at, kPathBytes - 1)); }

}  // namespace

bool ClaimProcess(const std::string& modulePath, const std::string& logPath, FirstCopy& first) {
    bool existed = false;
    void* object = os::CreateNamedMemory(ObjectName(), kObjectBytes, existed);
    if (object == nullptr) return true;
    char* view = static_cast<char*>(os::MapNamedMemory(object));
    if (existed) {
        // Attaches run one at a time under the loader lock, so the first
        // copy wrote its paths before this one could look.
        if (view != nullptr && std::memcmp(view, kMark, sizeof kMark) == 0) {
            first.modulePath = Take(view + sizeof kMark);
            first.logPath = Take(view + sizeof kMark + kPathBytes);
        }
        os::CloseNamedMemory(object, view);
        return false;
    }
    if (view != nullptr) {
        std::memcpy(view, kMark, sizeof kMark);
        Put(view + sizeof kMark, modulePath);
        Put(view + sizeof kMark + kPathBytes, logPath);
    }
    // Held for the life of the process: the module is never unloaded.
    claim = object;
    claimView = view;
    return true;
}

void ReleaseProcess() {
    if (claim == nullptr) return;
    os::CloseNamedMemory(claim, claimView);
    claim = nullptr;
    claimView = nullptr;
}

}  // namespace qm
