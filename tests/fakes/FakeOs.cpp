/*
 * Stands in for the Windows calls behind qm::os with one in-memory World, so code written against
 * those calls can run in tests on Linux. The fakeos functions set up that world and read back what
 * happened; the os functions act on it and log what they were asked. Some answers are made up from
 * the world, while reads of memory, files and thread stacks go to the real system. Both sides
 * share one lock. Hooks that a test installs are copied out under the lock and called after it is
 * released, so a hook may itself call fakeos functions.
 */
#include "FakeOs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "os/Paths.h"

namespace qm {

namespace {

// handle and base are kept apart so that lookups can take either one. EnumProcessModules hands out
// the base, and the lookups by module accept that value too.
struct Module {
    void* handle;
    uintptr_t base;
    size_t size;
    std::string path;
};

// One answer for ReadDirectoryChanges. With ok false the bytes are ignored and error is handed to
// the caller; with ok true error is ignored.
struct Batch {
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t error;
};

// What the fake's wait returns when nothing is queued for a long time: a test
// whose code waits where the test meant it not to fails instead of hanging.
constexpr uint32_t kNothingQueuedError = 0xFA4E;
// Long enough that a batch queued by another test thread arrives in time, and still finite, so a
// forgotten QueueChanges ends as an error the test can see.
constexpr auto kNothingQueuedWait = std::chrono::seconds(10);
constexpr uint32_t kErrorInvalidHandle = 6;

// The World's name table and its handle table share this object through shared_ptr. handles counts
// the open handles and decides when the name is given up; the bytes are freed when the last
// shared_ptr goes.
struct NamedMemory {
    std::unique_ptr<uint8_t[]> bytes;
    int handles = 0;
};

// All state of the fake, guarded by m. A member added here also needs its starting value put back
// in Reset, or it leaks from one test into the next.
struct World {
    std::mutex m;
    std::condition_variable changed;
    bool fixedTime = false;
    os::LocalTime time{};
    std::vector<os::Region> regions;
    uintptr_t top = UINTPTR_MAX >> 16;
    std::map<uintptr_t, uint32_t> queryFailures;
    int queries = 0;
    int reads = 0;
    std::function<void(uintptr_t)> beforeQuery;
    std::function<void(uintptr_t, size_t)> beforeRead;
    std::vector<Module> modules;
    bool failEnum = false;
    bool openable = true;
    std::deque<Batch> batches;
    std::vector<std::string> opened;
    uintptr_t openHandle = 0;  // 0: none open
    uintptr_t nextHandle = 1;  // never reset, so a stale handle never matches
    int closes = 0;
    int dropped = 0;
    std::vector<uint32_t> filters;
    std::vector<fakeos::MessageBoxCall> boxes;
    std::map<std::string, uint32_t> missing;  // lower-case name, load error
    std::vector<std::string> loaded;
    std::u16string systemDirectory = u"C:\\windows\\system32", windowsDirectory = u"C:\\windows";
    std::map<std::u16string, std::u16string> environment;
    std::map<std::u16string, std::shared_ptr<NamedMemory>> namedMemory;
    std::map<void*, std::pair<std::u16string, std::shared_ptr<NamedMemory>>> namedHandles;
    std::map<std::string, void*> procs;
    double sleepScale = 0;
    std::vector<uint32_t> sleeps;
    std::function<void(uint32_t)> onSleep;
    std::vector<os::ThreadEntry> entries;
    std::function<void(os::ThreadEntry)> onStartThread;
    bool holdThreads = false;
    int threads = 0;
    int disabledCalls = 0;
    std::map<int, uint16_t> keys;
    int keyReads = 0;
    uint32_t foreground = fakeos::kOwnProcessId;
    std::vector<std::string> fileSteps;
    int failStep = 0;  // 0: none; counted from the arming
    uint32_t failError = 0;
    bool crash = false;
    bool dead = false;
    uint32_t writeLimit = 0;
};

// Takes no lock itself; callers hold m while they touch the members. The mutex is not recursive,
// so a function that holds it must not call another one that locks it, which would deadlock.
World& W() {
    static World* world = new World;  // outlives detached threads
    return *world;
}

// Library names compare without regard to case, so they are lowered both when stored and when
// looked up. The cast to unsigned char matters: tolower on a negative char is undefined.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

namespace fakeos {

// Returns the world to its starting values between tests. It does not stop threads started
// earlier: they are detached and see the new state on their next call. nextHandle is left alone,
// so a directory handle from before the reset is refused instead of matching a new one.
void Reset() {
    auto& w = W();
    std::lock_guard<std::mutex> g(w.m);
    w.fixedTime = false;
    w.regions.clear();
    w.top = UINTPTR_MAX >> 16;
    w.queryFailures.clear();
    w.queries = 0;
    w.reads = 0;
    w.beforeQuery = nullptr;
    w.beforeRead = nullptr;
    w.modules.clear();
    w.failEnum = false;
    w.openable = true;
    w.batches.clear();
    w.opened.clear();
    w.openHandle = 0;
    w.closes = 0;
    w.dropped = 0;
    w.filters.clear();
    w.boxes.clear();
    w.missing.clear();
    w.loaded.clear();
    w.systemDirectory = u"C:\\windows\\system32";
    w.windowsDirectory = u"C:\\windows";
    w.environment.clear();
    w.namedMemory.clear();
    w.namedHandles.clear();
    w.procs.clear();
    w.sleepScale = 0;
    w.sleeps.clear();
    w.onSleep = nullptr;
    w.entries.clear();
    w.onStartThread = nullptr;
    w.holdThreads = false;
    w.threads = 0;
    w.disabledCalls = 0;
    w.keys.clear();
    w.keyReads = 0;
    w.foreground = kOwnProcessId;
    w.fileSteps.clear();
    w.failStep = 0;
    w.crash = false;
    w.dead = false;
    w.writeLimit = 0;
}

void SetLocalTime(const os::LocalTime& time) {
    std::lock_guard<std::mutex> g(W().m);
    W().fixedTime = true;
    W().time = time;
}
void UseRealTime() {
    std::lock_guard<std::mutex> g(W().m);
    W().fixedTime = false;
}

// Sorts by base because QueryRegion takes the first region above an address as the end of the free
// gap. Addresses at or past top are refused there as invalid.
void SetRegions(std::vector<os::Region> regions, uintptr_t top) {
    std::sort(regions.begin(), regions.end(), [](auto& a, auto& b) { return a.base < b.base; });
    std::lock_guard<std::mutex> g(W().m);
    W().regions = std::move(regions);
    W().top = top;
}
// The failure applies to this exact address, not to the region around it, and it stays until
// Reset, so asking again fails again. It wins over a declared region.
void FailQueryAt(uintptr_t address, uint32_t code) {
    std::lock_guard<std::mutex> g(W().m);
    W().queryFailures[address] = code;
}
int QueryCount() {
    std::lock_guard<std::mutex> g(W().m);
    return W().queries;
}

void BeforeQueryRegion(std::function<void(uintptr_t)> callback) {
    std::lock_guard<std::mutex> g(W().m);
    W().beforeQuery = std::move(callback);
}

void BeforeReadMemory(std::function<void(uintptr_t, size_t)> callback) {
    std::lock_guard<std::mutex> g(W().m);
    W().beforeRead = std::move(callback);
}
int ReadMemoryCount() {
    std::lock_guard<std::mutex> g(W().m);
    return W().reads;
}

void AddModule(void* handle, uintptr_t base, size_t size, const std::string& path) {
    std::lock_guard<std::mutex> g(W().m);
    W().modules.push_back({handle, base, size, path});
}
void FailEnumProcessModules(bool fail) {
    std::lock_guard<std::mutex> g(W().m);
    W().failEnum = fail;
}

void SetDirectoryOpenable(bool openable) {
    std::lock_guard<std::mutex> g(W().m);
    W().openable = openable;
}
// Batches are handed out in the order they were queued, one per read. They are not tied to a
// handle, so a test may queue them before the code opens the directory; closing the open directory
// throws away what is left.
void QueueChanges(const std::vector<uint8_t>& bytes, bool ok, uint32_t error) {
    {
        std::lock_guard<std::mutex> g(W().m);
        W().batches.push_back({bytes, ok, error});
    }
    // Notified after the lock is released, so a woken reader does not at once block on it.
    W().changed.notify_all();
}
std::vector<uint8_t> ChangeRecords(const std::vector<std::u16string>& names) {
    std::vector<Change> changes;
    for (const auto& name : names) changes.push_back({os::kFileActionModified, name});
    return ActionRecords(changes);
}
// Lays the changes out as a chain of FILE_NOTIFY_INFORMATION records: offset to the next record,
// action, name length in bytes, then the UTF-16 name without a terminator. No changes give an
// empty buffer.
std::vector<uint8_t> ActionRecords(const std::vector<Change>& changes) {
    std::vector<uint8_t> out;
    size_t last = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto& name = changes[i].name;
        size_t start = out.size();
        size_t len = 12 + name.size() * 2;
        // Records start on 4-byte boundaries. A name of 5 characters takes 12 + 10 = 22 bytes and
        // is padded to 24, so the next record starts 24 bytes further on.
        size_t padded = (len + 3) & ~size_t(3);
        out.resize(start + padded, 0);
        // An offset of 0 ends the chain, so the last record must have it; a reader would otherwise
        // walk past the buffer.
        uint32_t next = (i + 1 < changes.size()) ? static_cast<uint32_t>(padded) : 0;
        uint32_t action = changes[i].action;
        uint32_t nameBytes = static_cast<uint32_t>(name.size() * 2);
        std::memcpy(&out[start], &next, 4);
        std::memcpy(&out[start + 4], &action, 4);
        std::memcpy(&out[start + 8], &nameBytes, 4);
        std::memcpy(&out[start + 12], name.data(), nameBytes);
        last = start + len;
    }
    // Cuts the padding off the last record. With a single 5-character name the buffer is 22 bytes,
    // not 24, so a reader that expects padding after the last name is caught.
    out.resize(std::max(last, size_t(0)));
    return out;
}
std::vector<std::string> OpenedDirectories() {
    std::lock_guard<std::mutex> g(W().m);
    return W().opened;
}
int OpenDirectoryCount() {
    std::lock_guard<std::mutex> g(W().m);
    return static_cast<int>(W().opened.size());
}
int CloseDirectoryCount() {
    std::lock_guard<std::mutex> g(W().m);
    return W().closes;
}
int DroppedBatches() {
    std::lock_guard<std::mutex> g(W().m);
    return W().dropped;
}
std::vector<uint32_t> WatchFilters() {
    std::lock_guard<std::mutex> g(W().m);
    return W().filters;
}

std::vector<MessageBoxCall> MessageBoxes() {
    std::lock_guard<std::mutex> g(W().m);
    return W().boxes;
}

void SetLibraryMissing(const std::string& name, bool missing) {
    SetLibraryError(name, missing ? os::kErrorModNotFound : 0);
}
// An error of 0 makes the library loadable again. Other values are what LoadLibraryNamed reports
// for that name.
void SetLibraryError(const std::string& name, uint32_t error) {
    std::lock_guard<std::mutex> g(W().m);
    if (error == 0)
        W().missing.erase(Lower(name));
    else
        W().missing[Lower(name)] = error;
}
void SetSystemDirectories(const std::string& system, const std::string& windows) {
    std::lock_guard<std::mutex> g(W().m);
    W().systemDirectory = Utf16(system);
    W().windowsDirectory = Utf16(windows);
}
void SetEnvironmentVariable(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(W().m);
    W().environment[Utf16(name)] = Utf16(value);
}
int NamedMemoryHandles() {
    std::lock_guard<std::mutex> g(W().m);
    return static_cast<int>(W().namedHandles.size());
}
std::vector<std::string> LoadedLibraries() {
    std::lock_guard<std::mutex> g(W().m);
    return W().loaded;
}
void SetProc(const std::string& name, void* address) {
    std::lock_guard<std::mutex> g(W().m);
    W().procs[name] = address;
}

void SetSleepScale(double scale) {
    std::lock_guard<std::mutex> g(W().m);
    W().sleepScale = scale;
}
std::vector<uint32_t> Sleeps() {
    std::lock_guard<std::mutex> g(W().m);
    return W().sleeps;
}
void OnSleep(std::function<void(uint32_t)> callback) {
    std::lock_guard<std::mutex> g(W().m);
    W().onSleep = std::move(callback);
}

// Read at the moment a thread is started. Releasing the hold does not start the ones held back; a
// test finds those in StartedEntries and can run them itself.
void HoldThreads(bool hold) {
    std::lock_guard<std::mutex> g(W().m);
    W().holdThreads = hold;
}
int StartedThreads() {
    std::lock_guard<std::mutex> g(W().m);
    return W().threads;
}
int ThreadLibraryCallsDisabled() {
    std::lock_guard<std::mutex> g(W().m);
    return W().disabledCalls;
}
std::vector<os::ThreadEntry> StartedEntries() {
    std::lock_guard<std::mutex> g(W().m);
    return W().entries;
}
void OnStartThread(std::function<void(os::ThreadEntry)> callback) {
    std::lock_guard<std::mutex> g(W().m);
    W().onStartThread = std::move(callback);
}

void SetKeyState(int virtualKey, uint16_t state) {
    std::lock_guard<std::mutex> g(W().m);
    W().keys[virtualKey] = state;
}
int KeyStateReads() {
    std::lock_guard<std::mutex> g(W().m);
    return W().keyReads;
}
void SetForegroundProcess(uint32_t processId) {
    std::lock_guard<std::mutex> g(W().m);
    W().foreground = processId;
}

std::vector<std::string> FileSteps() {
    std::lock_guard<std::mutex> g(W().m);
    return W().fileSteps;
}
// Counts from the steps already recorded: step 1 is the next one. With 3 steps recorded, step 2
// stores 5, so the fourth step runs and the fifth fails. Step 0 stores a count already passed,
// which disarms it. Arming also ends an earlier crash, so file calls reach the disk again.
void FailFileStep(int step, uint32_t error, bool crash) {
    std::lock_guard<std::mutex> g(W().m);
    W().failStep = static_cast<int>(W().fileSteps.size()) + step;
    W().failError = error;
    W().crash = crash;
    W().dead = false;
}
void LimitWrites(uint32_t bytes) {
    std::lock_guard<std::mutex> g(W().m);
    W().writeLimit = bytes;
}

}  // namespace fakeos

namespace os {

// A fixed time is returned as the test gave it, without checks. Otherwise the machine's own time
// zone applies.
LocalTime GetLocalTime() {
    {
        std::lock_guard<std::mutex> g(W().m);
        if (W().fixedTime) return W().time;
    }
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same now as the seconds, so the two belong to one instant.
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    // tm counts years from 1900 and months from 0, while LocalTime holds the calendar values: 124
    // and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

// Logs the requested time, not the time slept. With the default scale of 0 it returns without
// sleeping; a scale of 0.01 turns 500 ms into 5 ms. The hook runs after the sleep, on the sleeping
// thread.
void SleepMs(uint32_t milliseconds) {
    double scale;
    std::function<void(uint32_t)> onSleep;
    {
        std::lock_guard<std::mutex> g(W().m);
        W().sleeps.push_back(milliseconds);
        scale = W().sleepScale;
        onSleep = W().onSleep;
    }
    if (scale > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * scale));
    if (onSleep) onSleep(milliseconds);
}

bool CurrentThreadStackLimits(uintptr_t& low, uintptr_t& high) {
    // Asked once per thread: for the main thread glibc reads the process's
    // memory map to answer.
    thread_local uintptr_t lowest = 0, highest = 0;
    // Set once both calls succeed, so after a failure the next call on this thread tries again.
    thread_local bool known = false;
    if (!known) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
        void* stack = nullptr;
        size_t size = 0;
        const bool got = pthread_attr_getstack(&attributes, &stack, &size) == 0;
        pthread_attr_destroy(&attributes);
        if (!got) return false;
        lowest = reinterpret_cast<uintptr_t>(stack);
        // pthread_attr_getstack gives the lowest address, so high is one past the last byte of the
        // stack.
        highest = lowest + size;
        known = true;
    }
    low = lowest;
    high = highest;
    return true;
}

// The hook runs on the caller's thread before the start is recorded, so during it StartedThreads
// does not yet count this thread. A held thread is counted and recorded like a running one, and
// the caller is told true either way.
bool StartThread(ThreadEntry entry) {
    std::function<void(ThreadEntry)> onStart;
    {
        std::lock_guard<std::mutex> g(W().m);
        onStart = W().onStartThread;
    }
    if (onStart) onStart(entry);
    // The hold is read after the hook, so a hook may call HoldThreads and affect this very start.
    bool hold;
    {
        std::lock_guard<std::mutex> g(W().m);
        ++W().threads;
        W().entries.push_back(entry);
        hold = W().holdThreads;
    }
    if (!hold) std::thread([entry] { entry(nullptr); }).detach();
    return true;
}

// A null module means the first one added, which stands for the program itself. An unknown module
// gives an empty path.
std::u16string ModuleFileName(void* module, size_t bufferChars) {
    std::lock_guard<std::mutex> g(W().m);
    std::u16string path;
    for (auto& m : W().modules) {
        if ((module == nullptr && &m == &W().modules.front()) || m.handle == module ||
            reinterpret_cast<void*>(m.base) == module) {
            path = Utf16(m.path);
            break;
        }
    }
    if (bufferChars == 0) return {};
    // bufferChars includes the terminator, as with GetModuleFileNameW, so a buffer of 260 holds
    // 259 characters. A longer path is cut without an error; a caller sees it by the length being
    // bufferChars - 1.
    if (path.size() > bufferChars - 1) path.resize(bufferChars - 1);
    return path;
}

bool GetModuleExtent(void* module, uintptr_t& base, size_t& size) {
    std::lock_guard<std::mutex> g(W().m);
    for (auto& m : W().modules) {
        if (m.handle == module || reinterpret_cast<void*>(m.base) == module) {
            base = m.base;
            size = m.size;
            return true;
        }
    }
    return false;
}

uint32_t EnumProcessModulesSize() {
    std::lock_guard<std::mutex> g(W().m);
    if (W().failEnum) return 0;
    return static_cast<uint32_t>(W().modules.size() * sizeof(void*));
}

// Fills as many entries as fit and drops the rest without saying so, so callers size the buffer
// with EnumProcessModulesSize first. It returns false when no entry was written, also with no
// modules added.
bool EnumProcessModules(void** modules, uint32_t bytes) {
    std::lock_guard<std::mutex> g(W().m);
    if (W().failEnum) return false;
    size_t n = std::min<size_t>(bytes / sizeof(void*), W().modules.size());
    for (size_t i = 0; i < n; ++i) modules[i] = reinterpret_cast<void*>(W().modules[i].base);
    return n > 0;
}

// Looks for a declared region that holds the address and otherwise makes up a free one, so a scan
// can step from region to region up to top.
bool QueryRegion(uintptr_t address, Region& region, uint32_t& error) {
    std::function<void(uintptr_t)> before;
    {
        std::lock_guard<std::mutex> g(W().m);
        before = W().beforeQuery;
    }
    // Called without the lock and before the regions are looked at, so a test can change the map
    // between two steps of a scan and this query already sees the change.
    if (before) before(address);
    std::lock_guard<std::mutex> g(W().m);
    auto& w = W();
    ++w.queries;
    if (auto it = w.queryFailures.find(address); it != w.queryFailures.end()) {
        error = it->second;
        return false;
    }
    if (address >= w.top) {
        error = kErrorInvalidParameter;
        return false;
    }
    uintptr_t next = w.top;
    for (auto& r : w.regions) {
        // Comparing the distance from the base avoids base + size, which could wrap for a region
        // at the top of the address space.
        if (address >= r.base && address - r.base < r.size) {
            region = r;
            return true;
        }
        if (r.base > address) {
            next = r.base;
            break;
        }
    }
    // The gap begins at the asked address, not where the last region ended. With regions at 0x1000
    // and 0x5000, each 0x1000 long, asking for 0x2800 gives a free region of 0x2800 bytes ending
    // at 0x5000.
    region = {address, 0, next - address, 0x10000 /* MEM_FREE */, kPageNoAccess};
    return true;
}

// Reads this process's real memory, so the addresses must be real ones, whatever SetRegions
// declared. Reads are counted before the hook runs, including empty and failing ones.
bool ReadMemory(uintptr_t address, void* buffer, size_t length) {
    std::function<void(uintptr_t, size_t)> before;
    {
        std::lock_guard<std::mutex> g(W().m);
        ++W().reads;
        before = W().beforeRead;
    }
    if (before) before(address, length);
    if (length == 0) return true;
    // The kernel copies, so a page that is gone or PROT_NONE fails the call
    // as ReadProcessMemory does, whatever the declared regions still say.
    iovec local{buffer, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    // A short copy counts as a failure, and the buffer may then already hold the first part.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

std::u16string FullPathName(const std::u16string& path) {
    if (path.empty()) return {};
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(Utf8(path), error);
    return error ? std::u16string() : Utf16(full.string());
}

std::u16string CurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::u16string() : Utf16(current.string());
}

std::u16string SystemDirectory() {
    std::lock_guard<std::mutex> g(W().m);
    return W().systemDirectory;
}

std::u16string WindowsDirectory() {
    std::lock_guard<std::mutex> g(W().m);
    return W().windowsDirectory;
}

std::u16string EnvironmentVariable(const std::u16string& name) {
    std::lock_guard<std::mutex> g(W().m);
    auto it = W().environment.find(name);
    return it == W().environment.end() ? std::u16string() : it->second;
}

std::FILE* OpenFile(const std::u16string& path, const char16_t* mode) {
    if (path.empty()) return nullptr;
    std::string narrowMode;
    for (; *mode; ++mode) narrowMode += static_cast<char>(*mode);
    return std::fopen(Utf8(path).c_str(), narrowMode.c_str());
}

// Looks with lstat, so a symbolic link counts as an existing target even when it points nowhere.
// Unlike the writing calls further down, it is not recorded as a file step.
bool RenameFile(const std::u16string& from, const std::u16string& to) {
    // As MoveFileW: an existing target is refused, not replaced.
    struct stat info;
    if (::lstat(Utf8(to).c_str(), &info) == 0) return false;
    return std::rename(Utf8(from).c_str(), Utf8(to).c_str()) == 0;
}

uint32_t FileAttributes(const std::u16string& path) {
    struct stat info;
    if (path.empty() || ::stat(Utf8(path).c_str(), &info) != 0) return kInvalidFileAttributes;
    return S_ISDIR(info.st_mode) ? kFileAttributeDirectory : 0x80 /* FILE_ATTRIBUTE_NORMAL */;
}

// The attempt is logged even when the open is refused. One directory is open at a time: a new open
// replaces the handle, and reads with the old one fail from then on.
void* OpenDirectory(const std::u16string& widePath) {
    const std::string path = Utf8(widePath);
    std::lock_guard<std::mutex> g(W().m);
    W().opened.push_back(path);
    if (!W().openable) return nullptr;
    W().openHandle = W().nextHandle++;
    return reinterpret_cast<void*>(W().openHandle);
}

// Blocks until a batch is queued, giving up the lock while it waits so that QueueChanges can get
// in. The filter is recorded before the checks, so refused calls show up in WatchFilters too.
bool ReadDirectoryChanges(void* directory, void* buffer, uint32_t length, uint32_t filter, uint32_t& bytesReturned,
                          uint32_t& error) {
    std::unique_lock<std::mutex> g(W().m);
    W().filters.push_back(filter);
    const auto handle = reinterpret_cast<uintptr_t>(directory);
    if (handle == 0 || handle != W().openHandle) {
        error = kErrorInvalidHandle;
        return false;
    }
    // The condition is tested before waiting, so a batch queued earlier is returned at once and no
    // wake-up is lost.
    if (!W().changed.wait_for(g, kNothingQueuedWait, [] { return !W().batches.empty(); })) {
        error = kNothingQueuedError;
        return false;
    }
    Batch b = std::move(W().batches.front());
    W().batches.pop_front();
    if (!b.ok) {
        error = b.error;
        return false;
    }
    // As the system does: a batch that does not fit is reported as 0 bytes.
    if (b.bytes.size() > length) {
        bytesReturned = 0;
        return true;
    }
    if (!b.bytes.empty()) std::memcpy(buffer, b.bytes.data(), b.bytes.size());
    bytesReturned = static_cast<uint32_t>(b.bytes.size());
    return true;
}

void CloseDirectory(void* directory) {
    std::lock_guard<std::mutex> g(W().m);
    ++W().closes;
    // The system forgets what it had gathered for a closed handle.
    if (reinterpret_cast<uintptr_t>(directory) == W().openHandle) {
        W().openHandle = 0;
        W().dropped += static_cast<int>(W().batches.size());
        W().batches.clear();
    }
}

namespace {

// kRun does the real work and kFail reports failError. kCrash is the step at which the process is
// taken to die, and kDead covers those after it: apart from close, they leave the disk as it was.
enum class Step { kRun, kFail, kCrash, kDead };

// Records the step and says what becomes of it. Holds the world's lock.
Step FileStep(const std::string& what) {
    auto& w = W();
    w.fileSteps.push_back(what);
    if (w.dead) return Step::kDead;
    // The step is already in the list here, so the list's size is its number counted from 1. A
    // plain failure hits one step, since later ones have higher numbers.
    if (w.failStep != static_cast<int>(w.fileSteps.size())) return Step::kRun;
    if (!w.crash) return Step::kFail;
    w.dead = true;
    return Step::kCrash;
}

// Handles are the descriptor plus one, so that descriptor 0 does not look like a null handle:
// descriptor 3 travels as 4.
int Descriptor(void* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1; }

// Must be called right after the failed call, before anything else can change errno. Causes
// without a case of their own share the general failure.
uint32_t ErrnoError() {
    switch (errno) {
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return kErrorAccessDenied;
        case ENOSPC: return kErrorDiskFull;
        default: return 31;  // ERROR_GEN_FAILURE
    }
}

}  // namespace

// An existing file is emptied, as with CREATE_ALWAYS. The lock is held across the step and the
// system call, here and in the other file calls, so the recorded order is the order on disk.
void* CreateFileToWrite(const std::u16string& widePath, uint32_t& error) {
    const std::string path = Utf8(widePath);
    std::lock_guard<std::mutex> g(W().m);
    switch (FileStep("create " + path)) {
        case Step::kFail: error = W().failError; return nullptr;
        case Step::kCrash:
        // There is no file to give a handle for, so a create at or after the crash fails, while
        // the other calls pretend to succeed.
        case Step::kDead: error = W().failError; return nullptr;
        case Step::kRun: break;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = ErrnoError();
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

// One call may write less than asked, so callers loop on written. With a limit of 4096, a request
// for 10000 bytes is recorded as "write 4096" and reports 4096.
bool WriteToFile(void* file, const void* data, uint32_t length, uint32_t& written, uint32_t& error) {
    std::lock_guard<std::mutex> g(W().m);
    written = 0;
    if (W().writeLimit != 0) length = std::min(length, W().writeLimit);
    switch (FileStep("write " + std::to_string(length))) {
        case Step::kFail: error = W().failError; return false;
        case Step::kCrash: {
            // Torn: half of it reached the file when the process died.
            [[maybe_unused]] const ssize_t n = ::write(Descriptor(file), data, length / 2);
            // Claims the full length although half was written: of 10 bytes, 5 are on disk. The
            // code under test runs on as if nothing happened, and the test then looks at what a
            // restart would find.
            written = length;
            return true;
        }
        case Step::kDead: written = length; return true;
        case Step::kRun: break;
    }
    const ssize_t n = ::write(Descriptor(file), data, length);
    if (n < 0) {
        error = ErrnoError();
        return false;
    }
    written = static_cast<uint32_t>(n);
    return true;
}

bool FlushFileToDisk(void* file, uint32_t& error) {
    std::lock_guard<std::mutex> g(W().m);
    switch (FileStep("flush")) {
        case Step::kFail: error = W().failError; return false;
        case Step::kCrash:
        // Success without a sync lets the caller go on to its next steps, which FileSteps still
        // records.
        case Step::kDead: return true;
        case Step::kRun: break;
    }
    if (::fsync(Descriptor(file)) == 0) return true;
    error = ErrnoError();
    return false;
}

void CloseFileHandle(void* file) {
    std::lock_guard<std::mutex> g(W().m);
    // The verdict is ignored, so the descriptor is closed even after a crash and does not leak.
    // Close still counts as a step when working out the number for FailFileStep.
    FileStep("close");
    ::close(Descriptor(file));
}

bool MoveFileReplacing(const std::u16string& wideFrom, const std::u16string& wideTo, uint32_t& error) {
    const std::string from = Utf8(wideFrom), to = Utf8(wideTo);
    std::lock_guard<std::mutex> g(W().m);
    switch (FileStep("move " + from + " " + to)) {
        case Step::kFail: error = W().failError; return false;
        case Step::kCrash:
        case Step::kDead: return true;
        case Step::kRun: break;
    }
    // POSIX rename swaps the target in one go, so a reader finds either the old file or the new
    // one.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = ErrnoError();
    return false;
}

bool RemoveFile(const std::u16string& widePath) {
    const std::string path = Utf8(widePath);
    std::lock_guard<std::mutex> g(W().m);
    switch (FileStep("remove " + path)) {
        case Step::kFail: return false;
        case Step::kCrash:
        case Step::kDead: return true;
        case Step::kRun: break;
    }
    return ::unlink(path.c_str()) == 0;
}

void ShowMessageBox(const char* text, const char* caption) {
    std::lock_guard<std::mutex> g(W().m);
    W().boxes.push_back({text, caption});
}

// Names are logged before the lookup, so LoadedLibraries lists failed attempts as well.
void* LoadLibraryNamed(const std::u16string& wideName, uint32_t& error) {
    const std::string name = Utf8(wideName);
    std::lock_guard<std::mutex> g(W().m);
    W().loaded.push_back(name);
    if (auto it = W().missing.find(Lower(name)); it != W().missing.end()) {
        error = it->second;
        return nullptr;
    }
    // Each successful load gives the same non-null pointer. It is a mark to test against null, not
    // a module the lookups by handle know.
    static int token;
    return &token;
}

std::u16string SystemErrorText(uint32_t error) {
    return Utf16("The system's text for error " + std::to_string(error) + ".");
}

// A name already in use gives the same memory and sets existed; its size stays that of the first
// call, and bytes is ignored. New memory starts zeroed.
void* CreateNamedMemory(const std::u16string& name, uint32_t bytes, bool& existed) {
    std::lock_guard<std::mutex> g(W().m);
    auto& object = W().namedMemory[name];
    existed = object != nullptr;
    if (!object) {
        object = std::make_shared<NamedMemory>();
        object->bytes.reset(new uint8_t[bytes]());
    }
    ++object->handles;
    static uintptr_t nextHandle = 0x5000;
    // Handles start at 0x5008 and keep growing across Reset, so a handle from an earlier test is
    // not found and closing it does nothing.
    void* handle = reinterpret_cast<void*>(nextHandle += 8);
    W().namedHandles[handle] = {name, object};
    return handle;
}

// Handles to one name give the same pointer, so a write through one shows through the others. It
// stays valid until the last of them is closed.
void* MapNamedMemory(void* handle) {
    std::lock_guard<std::mutex> g(W().m);
    auto it = W().namedHandles.find(handle);
    return it == W().namedHandles.end() ? nullptr : it->second.second->bytes.get();
}

void CloseNamedMemory(void* handle, void*) {
    std::lock_guard<std::mutex> g(W().m);
    auto it = W().namedHandles.find(handle);
    if (it == W().namedHandles.end()) return;
    // The object lives while any handle to it is open.
    if (--it->second.second->handles == 0) W().namedMemory.erase(it->second.first);
    // Erased last because the line before still reads the name and the count through it. After two
    // creates and one close the count is 1, so a third create still finds the memory.
    W().namedHandles.erase(it);
}

// The library is ignored: procs set with SetProc are found through whichever handle is passed.
void* FindProc(void*, const char* name) {
    std::lock_guard<std::mutex> g(W().m);
    auto it = W().procs.find(name);
    return it == W().procs.end() ? nullptr : it->second;
}

void DisableThreadLibraryCalls(void*) {
    std::lock_guard<std::mutex> g(W().m);
    ++W().disabledCalls;
}

uint16_t AsyncKeyState(int virtualKey) {
    std::lock_guard<std::mutex> g(W().m);
    ++W().keyReads;
    auto it = W().keys.find(virtualKey);
    if (it == W().keys.end()) return 0;
    const uint16_t state = it->second;
    // As on Windows, "pressed since the last call" is reported once.
    it->second &= 0x8000;
    return state;
}

uint32_t ForegroundWindowProcessId() {
    std::lock_guard<std::mutex> g(W().m);
    return W().foreground;
}

uint32_t CurrentProcessId() { return fakeos::kOwnProcessId; }

// Numbers threads from 1 in the order they first ask, and a number is not given out again when its
// thread ends.
uint32_t CurrentThreadId() {
    static std::atomic<uint32_t> next{1};
    thread_local const uint32_t id = next.fetch_add(1);
    return id;
}

}  // namespace os

}  // namespace qm
