#pragma once
// The native implementation of the os seam, scripted by tests: regions backed
// by real buffers, module extents, queued directory change records, a fixed
// clock, recorded message boxes, sleeps and threads.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/os.h"

namespace qm {

namespace fakeos {

// Back to a clean world: real clock, no regions, no modules, nothing queued.
void Reset();

// Fixes the clock; without it the real local time is used.
void SetLocalTime(const os::LocalTime& time);
void UseRealTime();

// Declared regions, any order. A query inside one returns it; a query in a gap
// returns a free region reaching to the next declared one; at or above top the
// query fails with kErrorInvalidParameter (the end of the address space).
void SetRegions(std::vector<os::Region> regions, uintptr_t top = UINTPTR_MAX >> 16);
// The query at exactly this address fails with code.
void FailQueryAt(uintptr_t address, uint32_t code);
int QueryCount();
// Runs before each query, outside the world's lock, so a test can change the
// regions (and the pages behind them) while a walk is under way.
void BeforeQueryRegion(std::function<void(uintptr_t address)> callback);

// ReadMemory really reads (and fails on pages that are really unmapped or
// PROT_NONE, never faulting). The callback runs before each read, outside the
// world's lock, so a test can take a page away between two reads.
void BeforeReadMemory(std::function<void(uintptr_t address, size_t length)> callback);
int ReadMemoryCount();

// Modules: the first added is the process's executable (EnumProcessModules'
// first entry, ModuleFileName(nullptr)). Paths are UTF-8. Files are the real
// ones: OpenFile, RemoveFile, RenameFile and FileAttributes act on the native
// file system, FullPathName and CurrentDirectory on the real current
// directory.
void AddModule(void* handle, uintptr_t base, size_t size, const std::string& path);
void FailEnumProcessModules(bool fail);

// Directory watching. OpenDirectory succeeds unless told otherwise and gives
// a new handle each time. Queued batches stand for changes the system gathers
// for the open handle (or, before any is open, for the next one): each
// ReadDirectoryChanges call takes the next, blocking until one is queued (10 s
// at most, then it fails, so a test cannot hang). Closing the handle drops
// what is still queued, as the system does. A batch with ok false makes the
// wait fail with error; one larger than the buffer comes back as 0 bytes.
void SetDirectoryOpenable(bool openable);
void QueueChanges(const std::vector<uint8_t>& bytes, bool ok = true, uint32_t error = 0);
// Convenience: FILE_NOTIFY_INFORMATION records for these names, in order, each
// a write (FILE_ACTION_MODIFIED).
std::vector<uint8_t> ChangeRecords(const std::vector<std::u16string>& names);
struct Change {
    uint32_t action;
    std::u16string name;
};
// Short names of the record actions, for tables of changes.
namespace actions {
inline constexpr uint32_t kAdded = os::kFileActionAdded;
inline constexpr uint32_t kRemoved = os::kFileActionRemoved;
inline constexpr uint32_t kModified = os::kFileActionModified;
inline constexpr uint32_t kOldName = os::kFileActionRenamedOldName;
inline constexpr uint32_t kNewName = os::kFileActionRenamedNewName;
}  // namespace actions
std::vector<uint8_t> ActionRecords(const std::vector<Change>& changes);
std::vector<std::string> OpenedDirectories();
int OpenDirectoryCount();
int CloseDirectoryCount();
// Batches dropped by closing the handle they were queued for.
int DroppedBatches();
// The filter of each wait, in order.
std::vector<uint32_t> WatchFilters();

// Files written through the seam are real files. Every file operation
// (create, write, flush, close, move, remove) is one step, recorded as
// "create <path>", "write <bytes>", "flush", "close", "move <from> <to>",
// "remove <path>".
std::vector<std::string> FileSteps();
// The step-th file operation from now (1-based) fails with error and does
// nothing. With crash, the process "dies" there instead: a write puts half
// its bytes down first, and from then on every file operation does nothing
// (a close still releases the descriptor) and reports success, as if no code
// ran after it.
void FailFileStep(int step, uint32_t error = os::kErrorDiskFull, bool crash = false);
// Each write takes at most this many bytes (0: all of them).
void LimitWrites(uint32_t bytes);

struct MessageBoxCall {
    std::string text, caption;
};
std::vector<MessageBoxCall> MessageBoxes();

// Libraries: names that LoadLibraryNamed refuses (compared without case),
// with kErrorModNotFound or the error given (0: loads again).
void SetLibraryMissing(const std::string& name, bool missing);
void SetLibraryError(const std::string& name, uint32_t error);
// What SystemDirectory and WindowsDirectory give (after Reset:
// C:\windows\system32 and C:\windows).
void SetSystemDirectories(const std::string& system, const std::string& windows);
// EnvironmentVariable reads these only (none after Reset), never the real
// environment.
void SetEnvironmentVariable(const std::string& name, const std::string& value);
// Named memory objects live in the fake world while a handle is open;
// SystemErrorText gives "The system's text for error <n>.".
int NamedMemoryHandles();
std::vector<std::string> LoadedLibraries();
// Procedures FindProc returns, by name.
void SetProc(const std::string& name, void* address);

// Sleeps are recorded; each really sleeps ms * scale (0 by default).
void SetSleepScale(double scale);
std::vector<uint32_t> Sleeps();
// Called on the sleeping thread after each sleep is recorded, outside the
// world's lock: lets a test act during a pause (e.g. finish writing a file).
void OnSleep(std::function<void(uint32_t)> callback);

// Threads: started for real unless held, in which case only recorded.
void HoldThreads(bool hold);
int StartedThreads();
int ThreadLibraryCallsDisabled();
// The entries of the threads started so far, held or not, in order.
std::vector<os::ThreadEntry> StartedEntries();
// Called at each StartThread before the thread is started or held, outside
// the world's lock, so a test can see what had happened by then.
void OnStartThread(std::function<void(os::ThreadEntry)> callback);

// Keys: AsyncKeyState gives the state set here (0 for any other key) and
// then clears bit 0, as Windows reports a press since the last call once.
void SetKeyState(int virtualKey, uint16_t state);
int KeyStateReads();
// The process owning the foreground window; CurrentProcessId is always
// kOwnProcessId, which is also the foreground process after Reset.
inline constexpr uint32_t kOwnProcessId = 4242;
void SetForegroundProcess(uint32_t processId);

}  // namespace fakeos

}  // namespace qm
