#pragma once
// Names avoid the A/W macros of windows.h so the win32 file can include it.
// The operating-system services the module uses, as small as the Windows calls
// they wrap. One implementation per target, chosen at link time: src/os/win32
// for the DLL, tests/fakes for native tests. Decisions stay in portable code.

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// GetCurrentThreadStackLimits: the lowest and the highest address of the
// calling thread's stack as reserved. False when they cannot be had.
bool CurrentThreadStackLimits(uintptr_t& low, uintptr_t& high);

// CreateThread with default security and stack, no parameter, running at once.
// The handle is not kept. False when the thread could not be started.
bool StartThread(ThreadEntry entry);

// Paths cross the seam as UTF-16, as the wide calls take them: no file name is
// ever squeezed through the ANSI code page. src/os/Paths.h gives the portable
// code its UTF-8 face.

// GetModuleFileNameW into a buffer of bufferChars units: the text up to the
// terminator (cut to bufferChars - 1 units). module null means the process's
// executable.
std::u16string ModuleFileName(void* module, size_t bufferChars);
// The buffer the module's own path is read into.
inline constexpr size_t kModulePathChars = 1000;

// GetFullPathNameW: path made absolute against the current directory as it is
// now. Empty when it cannot be had.
std::u16string FullPathName(const std::u16string& path);

// GetCurrentDirectoryW, GetSystemDirectoryW, GetWindowsDirectoryW, without a
// trailing backslash unless the system gives one (a drive's root). Empty when
// they cannot be had.
std::u16string CurrentDirectory();
std::u16string SystemDirectory();
std::u16string WindowsDirectory();

// GetEnvironmentVariableW; empty when the variable is not set.
std::u16string EnvironmentVariable(const std::u16string& name);

// _wfopen: a C stream on the file, mode as for fopen. Null on failure.
std::FILE* OpenFile(const std::u16string& path, const char16_t* mode);

// MoveFileW, which refuses an existing target. False on failure.
bool RenameFile(const std::u16string& from, const std::u16string& to);

// GetFileAttributesW: kInvalidFileAttributes when there is no such file or it
// cannot be asked about.
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
constexpr uint32_t kFileAttributeDirectory = 0x10;
uint32_t FileAttributes(const std::u16string& path);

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

// CreateFileW on a directory (GENERIC_READ, share read|write, OPEN_EXISTING,
// FILE_FLAG_BACKUP_SEMANTICS). Null on failure.
void* OpenDirectory(const std::u16string& path);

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

// CreateFileW for writing a new file: GENERIC_WRITE, no sharing,
// CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL. Null on failure; error then holds
// GetLastError.
void* CreateFileToWrite(const std::u16string& path, uint32_t& error);

// WriteFile of length bytes at data; written receives how many went. False
// on failure; error then holds GetLastError.
bool WriteToFile(void* file, const void* data, uint32_t length, uint32_t& written, uint32_t& error);

// FlushFileBuffers. False on failure; error then holds GetLastError.
bool FlushFileToDisk(void* file, uint32_t& error);

// CloseHandle of a file from CreateFileToWrite.
void CloseFileHandle(void* file);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: from
// takes the place of to in one step. False on failure; error then holds
// GetLastError.
bool MoveFileReplacing(const std::u16string& from, const std::u16string& to, uint32_t& error);

// DeleteFileW.
bool RemoveFile(const std::u16string& path);

// MessageBoxA with no owner and a single OK button; returns when closed.
void ShowMessageBox(const char* text, const char* caption);

// LoadLibraryW / GetProcAddress. The library is never released. A failed
// load gives null and GetLastError in error.
void* LoadLibraryNamed(const std::u16string& name, uint32_t& error);
void* FindProc(void* library, const char* name);

// Load errors the portable code tells apart.
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorExeMachineTypeMismatch = 216;

// FormatMessageW of a system error code, from the system's own table, in the
// user's language; trailing line breaks and blanks dropped. Empty when the
// system has no text for it.
std::u16string SystemErrorText(uint32_t error);

// CreateFileMappingW on the paging file, read and write, of bytes bytes, under
// name; existed set when the object was there already (ERROR_ALREADY_EXISTS),
// in which case its size and contents are the first creator's. Null on
// failure.
void* CreateNamedMemory(const std::u16string& name, uint32_t bytes, bool& existed);
// MapViewOfFile of the whole object, read and write. Null on failure.
void* MapNamedMemory(void* object);
// UnmapViewOfFile (when view is not null), then CloseHandle.
void CloseNamedMemory(void* object, void* view);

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

// GetCurrentThreadId: never 0 for a running thread.
uint32_t CurrentThreadId();

}  // namespace qm::os
