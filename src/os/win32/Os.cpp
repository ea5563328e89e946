// The os seam on Windows: each operation is the one Windows call it is named
// after, with nothing decided here.

#include <windows.h>
#include <psapi.h>
// psapi.h maps this name onto K32EnumProcessModules, which would rename our own.
#undef EnumProcessModules

#include <cwchar>
#include <vector>

#include "os/os.h"

namespace qm::os {

// os.h spells these Windows values out without windows.h; one that differs stops the build here.
static_assert(kFileNotifyChangeFileName == FILE_NOTIFY_CHANGE_FILE_NAME);
static_assert(kFileNotifyChangeLastWrite == FILE_NOTIFY_CHANGE_LAST_WRITE);
static_assert(kFileActionAdded == FILE_ACTION_ADDED && kFileActionRemoved == FILE_ACTION_REMOVED &&
              kFileActionModified == FILE_ACTION_MODIFIED && kFileActionRenamedOldName == FILE_ACTION_RENAMED_OLD_NAME &&
              kFileActionRenamedNewName == FILE_ACTION_RENAMED_NEW_NAME);
static_assert(kErrorNotifyEnumDir == ERROR_NOTIFY_ENUM_DIR);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorSharingViolation == ERROR_SHARING_VIOLATION &&
              kErrorDiskFull == ERROR_DISK_FULL);
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES && kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kErrorModNotFound == ERROR_MOD_NOT_FOUND && kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT &&
              kErrorExeMachineTypeMismatch == ERROR_EXE_MACHINE_TYPE_MISMATCH);
// Wide and FromWide reinterpret one type as the other, which needs units of equal size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

// Borrows the string's own buffer: the pointer holds only while text lives unchanged.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::u16string FromWide(const wchar_t* text, size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// The calls that fill a buffer and say how much they need when it is too
// small: asked again with the size they named.
template <typename Call>
std::u16string Filled(Call call) {
    // Room for 260 units and a terminator at first. A call that needs 300 with the terminator
    // returns 300, the buffer grows to 301, and the next call returns 299, the length alone.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    // The value may grow between two calls, so a second try can fall short as well; after three
    // the result is empty.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        // Zero stands for a failure and for an empty value alike.
        if (n == 0) return {};
        if (n < buffer.size()) return FromWide(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return {};
}

}  // namespace

LocalTime GetLocalTime() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    // Filled by position, so the order must match LocalTime's members; wDayOfWeek is left out.
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

namespace {
// Gives the entry the signature and calling convention CreateThread expects, and hands its result
// on as the exit code.
DWORD WINAPI RunThread(LPVOID entry) { return reinterpret_cast<ThreadEntry>(entry)(nullptr); }
}  // namespace

bool CurrentThreadStackLimits(uintptr_t& low, uintptr_t& high) {
    // Windows 8 and later; looked up so that the module still loads on 7.
    using Limits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
    static const auto limits = reinterpret_cast<Limits>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
    // low and high stay as the caller left them.
    if (limits == nullptr) return false;
    ULONG_PTR lowest = 0, highest = 0;
    limits(&lowest, &highest);
    low = lowest;
    high = highest;
    return true;
}

bool StartThread(ThreadEntry entry) {
    // The entry travels as the parameter so the task itself gets none.
    HANDLE thread = ::CreateThread(nullptr, 0, RunThread, reinterpret_cast<LPVOID>(entry), 0, nullptr);
    if (!thread) return false;
    ::CloseHandle(thread);
    // The thread runs on after its handle is closed; nothing here can wait for it.
    return true;
}

std::u16string ModuleFileName(void* module, size_t bufferChars) {
    // buffer.back() below needs at least one unit.
    if (bufferChars == 0) return {};
    // Zeroed, since the call's result is not looked at: if it writes nothing, the text is empty.
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(), static_cast<DWORD>(bufferChars));
    buffer.back() = L'\0';  // a cut path is not terminated on older systems
    return FromWide(buffer.data(), wcslen(buffer.data()));
}

std::u16string FullPathName(const std::u16string& path) {
    if (path.empty()) return {};
    // The lambdas given to Filled level out the parameter order: here the size comes before the
    // buffer, in GetSystemDirectoryW after it.
    return Filled([&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(Wide(path), size, buffer, nullptr); });
}

std::u16string CurrentDirectory() {
    return Filled([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

std::u16string SystemDirectory() {
    return Filled([](wchar_t* buffer, DWORD size) { return ::GetSystemDirectoryW(buffer, size); });
}

std::u16string WindowsDirectory() {
    return Filled([](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
}

std::u16string EnvironmentVariable(const std::u16string& name) {
    return Filled([&](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(Wide(name), buffer, size); });
}

std::FILE* OpenFile(const std::u16string& path, const char16_t* mode) {
    return ::_wfopen(Wide(path), reinterpret_cast<const wchar_t*>(mode));
}

bool RenameFile(const std::u16string& from, const std::u16string& to) {
    return ::MoveFileW(Wide(from), Wide(to)) != 0;
}

uint32_t FileAttributes(const std::u16string& path) { return ::GetFileAttributesW(Wide(path)); }

bool GetModuleExtent(void* module, uintptr_t& base, size_t& size) {
    MODULEINFO info{};
    if (!::K32GetModuleInformation(::GetCurrentProcess(), static_cast<HMODULE>(module), &info, sizeof info))
        return false;
    base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
    size = info.SizeOfImage;
    return true;
}

uint32_t EnumProcessModulesSize() {
    HMODULE first;
    DWORD needed = 0;
    // Room for one handle is enough: the call succeeds even when the list does not fit, and needed
    // gets the full size, e.g. 24 bytes for three modules on x64.
    if (!::K32EnumProcessModules(::GetCurrentProcess(), &first, sizeof first, &needed)) return 0;
    return needed;
}

bool EnumProcessModules(void** modules, uint32_t bytes) {
    DWORD needed = 0;
    // bytes is the buffer's size, not a count of modules.
    return ::K32EnumProcessModules(::GetCurrentProcess(), reinterpret_cast<HMODULE*>(modules), bytes, &needed) != 0;
}

bool QueryRegion(uintptr_t address, Region& region, uint32_t& error) {
    MEMORY_BASIC_INFORMATION info{};
    // An address above the range open to user code fails with ERROR_INVALID_PARAMETER, which can
    // end a walk over memory.
    if (::VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof info) == 0) {
        error = ::GetLastError();
        return false;
    }
    // The start of the page that holds address, not of the allocation. The next region begins at
    // base + size: 0x10000 and 0x3000 give 0x13000. In a free region allocationBase and protect
    // mean nothing, so state is to be tested first.
    region.base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    region.allocationBase = reinterpret_cast<uintptr_t>(info.AllocationBase);
    region.size = info.RegionSize;
    region.state = info.State;
    region.protect = info.Protect;
    return true;
}

bool ReadMemory(uintptr_t address, void* buffer, size_t length) {
    SIZE_T read = 0;
    // The system does the copying and reports an unreadable page as a failure, where a plain
    // memcpy would fault. After false, buffer may be partly filled.
    return ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), buffer, length, &read) &&
           read == length;
}

void* OpenDirectory(const std::u16string& path) {
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS. As the handle is not overlapped,
    // ReadDirectoryChanges blocks on it.
    HANDLE directory = ::CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null.
    return directory == INVALID_HANDLE_VALUE ? nullptr : directory;
}

bool ReadDirectoryChanges(void* directory, void* buffer, uint32_t length, uint32_t filter, uint32_t& bytesReturned,
                          uint32_t& error) {
    DWORD bytes = 0;
    // FALSE leaves subfolders out. buffer must be aligned to four bytes, as the records hold
    // DWORDs.
    BOOL ok = ::ReadDirectoryChangesW(static_cast<HANDLE>(directory), buffer, length, FALSE, filter, &bytes, nullptr,
                                      nullptr);
    bytesReturned = bytes;
    if (!ok) error = ::GetLastError();
    return ok != 0;
}

void CloseDirectory(void* directory) { ::CloseHandle(static_cast<HANDLE>(directory)); }

void* CreateFileToWrite(const std::u16string& path, uint32_t& error) {
    // With no sharing, the file cannot be opened again or moved until CloseFileHandle, so that
    // comes before MoveFileReplacing.
    HANDLE file = ::CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return nullptr;
    }
    return file;
}

bool WriteToFile(void* file, const void* data, uint32_t length, uint32_t& written, uint32_t& error) {
    DWORD bytes = 0;
    const BOOL ok = ::WriteFile(static_cast<HANDLE>(file), data, length, &bytes, nullptr);
    written = bytes;
    if (!ok) error = ::GetLastError();
    return ok != 0;
}

bool FlushFileToDisk(void* file, uint32_t& error) {
    if (::FlushFileBuffers(static_cast<HANDLE>(file))) return true;
    error = ::GetLastError();
    return false;
}

void CloseFileHandle(void* file) { ::CloseHandle(static_cast<HANDLE>(file)); }

bool MoveFileReplacing(const std::u16string& from, const std::u16string& to, uint32_t& error) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy and
    // a delete, so from and to must share a volume.
    if (::MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    error = ::GetLastError();
    return false;
}

bool RemoveFile(const std::u16string& path) { return ::DeleteFileW(Wide(path)) != 0; }

void ShowMessageBox(const char* text, const char* caption) { ::MessageBoxA(nullptr, text, caption, MB_OK); }

void* LoadLibraryNamed(const std::u16string& name, uint32_t& error) {
    HMODULE library = ::LoadLibraryW(Wide(name));
    // Read at once, before another call can overwrite the thread's last error.
    if (!library) error = ::GetLastError();
    return library;
}

std::u16string SystemErrorText(uint32_t error) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address through the buffer argument, hence the
    // cast of &text and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as no arguments are given for them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string result = n && text ? FromWide(text, n) : std::u16string();
    if (text) ::LocalFree(text);
    while (!result.empty() && (result.back() == u'\n' || result.back() == u'\r' || result.back() == u' '))
        result.pop_back();
    return result;
}

void* CreateNamedMemory(const std::u16string& name, uint32_t bytes, bool& existed) {
    HANDLE object = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, Wide(name));
    // The last error counts after a success as well: an object that was there already still yields
    // a valid handle.
    existed = object && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return object;
}

void* MapNamedMemory(void* object) { return ::MapViewOfFile(static_cast<HANDLE>(object), FILE_MAP_WRITE, 0, 0, 0); }

void CloseNamedMemory(void* object, void* view) {
    // view is null when mapping failed. The object lasts until the last handle and view on it, in
    // any process, are gone.
    if (view) ::UnmapViewOfFile(view);
    ::CloseHandle(static_cast<HANDLE>(object));
}

void* FindProc(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// DllMain then gets no more thread attach and detach calls; those for the process still come.
void DisableThreadLibraryCalls(void* module) { ::DisableThreadLibraryCalls(static_cast<HMODULE>(module)); }

// Unsigned, so the bits can be tested plainly: a key that is down and newly pressed gives 0x8001,
// not -32767.
uint16_t AsyncKeyState(int virtualKey) { return static_cast<uint16_t>(::GetAsyncKeyState(virtualKey)); }

uint32_t ForegroundWindowProcessId() {
    HWND window = ::GetForegroundWindow();
    // There may be no window in front for a moment, e.g. while the focus moves.
    if (!window) return 0;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    return process;
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace qm::os
