#pragma once
// Names avoid the A/W macros of windows.h so the win32 file can include it.
// The operating-system services the module uses, as small as the Windows calls
// they wrap. One implementation per target, chosen at link time: src/os/win32
// for the DLL, tests/fakes for native tests. Decisions stay in portable code.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::os {

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};

// GetLocalTime.
LocalTime GetLocalTime();

// Sleep.
void SleepMs(uint32_t milliseconds);

// A thread entry as CreateThread wants it on x64: one untyped parameter, a
// 32-bit result.
using ThreadEntry = uint32_t (*)(void*);

// CreateThread with default security and stack, no parameter, running at once.
// The handle is not kept. False when the thread could not be started.
bool StartThread(ThreadEntry entry);

// GetModuleFileNameA into a buffer of bufferChars characters: the text up to
// the terminator (cut to bufferChars - 1 characters). module null means the
// process's executable.
std::string ModuleFileName(void* module, size_t bufferChars);
// The buffer the module's own path is read into.
inline constexpr size_t kModulePathChars = 1000;

// K32GetModuleInformation: image base and size of a loaded module.
bool GetModuleExtent(void* module, uintptr_t& base, size_t& size);

// K32EnumProcessModules, as the two calls: the size in bytes the list needs
// (0 when it cannot be had), then the list itself into a buffer of that size.
uint32_t EnumProcessModulesSize();
bool EnumProcessModules(void** modules, uint32_t bytes);

// Windows memory constants the portable code tests against.
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageGuard = 0x100;
constexpr uint32_t kErrorInvalidParameter = 87;

struct Region {
    uintptr_t base;
    uintptr_t allocationBase;
    size_t size;
    uint32_t state;
    uint32_t protect;
};

// VirtualQuery at address. False when the query fails; error then holds
// GetLastError.
bool QueryRegion(uintptr_t address, Region& region, uint32_t& error);

// ReadProcessMemory on this process: copies length bytes at address into
// buffer. False, and no fault, when any of them cannot be read at the moment
// of the read (freed, decommitted, no access), also when another party
// changed the page since it was last queried.
bool ReadMemory(uintptr_t address, void* buffer, size_t length);

// CreateFileA on a directory (GENERIC_READ, share read|write, OPEN_EXISTING,
// FILE_FLAG_BACKUP_SEMANTICS). Null on failure.
void* OpenDirectory(const std::string& path);

// Windows directory-change constants: filter bits, the record actions, and
// the error of a wait whose records did not fit.
constexpr uint32_t kFileNotifyChangeFileName = 0x01;
constexpr uint32_t kFileNotifyChangeLastWrite = 0x10;
constexpr uint32_t kFileActionAdded = 1;
constexpr uint32_t kFileActionRemoved = 2;
constexpr uint32_t kFileActionModified = 3;
constexpr uint32_t kFileActionRenamedOldName = 4;
constexpr uint32_t kFileActionRenamedNewName = 5;
constexpr uint32_t kErrorNotifyEnumDir = 1022;

// ReadDirectoryChangesW, blocking, only the directory itself, for the changes
// in filter. The raw FILE_NOTIFY_INFORMATION records land in buffer. False
// when the call fails; error then holds GetLastError.
bool ReadDirectoryChanges(void* directory, void* buffer, uint32_t length, uint32_t filter, uint32_t& bytesReturned,
                          uint32_t& error);

// CloseHandle.
void CloseDirectory(void* directory);

// Windows errors the portable code names in its messages.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorDiskFull = 112;

// CreateFileA for writing a new file: GENERIC_WRITE, no sharing,
// CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL. Null on failure; error then holds
// GetLastError.
void* CreateFileToWrite(const std::string& path, uint32_t& error);

// WriteFile of length bytes at data; written receives how many went. False
// on failure; error then holds GetLastError.
bool WriteToFile(void* file, const void* data, uint32_t length, uint32_t& written, uint32_t& error);

// FlushFileBuffers. False on failure; error then holds GetLastError.
bool FlushFileToDisk(void* file, uint32_t& error);

// CloseHandle of a file from CreateFileToWrite.
void CloseFileHandle(void* file);

// MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: from
// takes the place of to in one step. False on failure; error then holds
// GetLastError.
bool MoveFileReplacing(const std::string& from, const std::string& to, uint32_t& error);

// DeleteFileA.
bool RemoveFile(const std::string& path);

// MessageBoxA with no owner and a single OK button; returns when closed.
void ShowMessageBox(const char* text, const char* caption);

// LoadLibraryA / GetProcAddress. The library is never released.
void* LoadLibraryNamed(const char* name);
void* FindProc(void* library, const char* name);

// DisableThreadLibraryCalls.
void DisableThreadLibraryCalls(void* module);

// GetAsyncKeyState for a virtual-key code: bit 15 set while the key is down,
// bit 0 set when it was pressed since the previous call.
uint16_t AsyncKeyState(int virtualKey);

// GetWindowThreadProcessId of GetForegroundWindow: the process owning the
// window in front, 0 when there is none.
uint32_t ForegroundWindowProcessId();

// GetCurrentProcessId.
uint32_t CurrentProcessId();

}  // namespace qm::os
