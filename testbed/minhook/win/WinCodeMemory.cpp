#include "WinCodeMemory.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "PatchStore.h"

namespace standin {
namespace {

constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
// Keeps every byte of a block well inside a rel32 reach of the target.
constexpr uintptr_t kReach = 0x7FF00000;

bool Query(uintptr_t address, MEMORY_BASIC_INFORMATION& info) {
    return VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == sizeof info;
}

uint8_t* TryAllocate(uintptr_t address, size_t size) {
    return static_cast<uint8_t*>(
        VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READ));
}

// Makes the pages under [at, at + size) writable while keeping them
// executable (other slots or the rest of the function may be running), and
// puts each page's own protection back afterwards.
class Unprotect {
public:
    Unprotect(uint8_t* at, size_t size) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const uintptr_t page = system.dwPageSize;
        uintptr_t first = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
        uintptr_t last = (reinterpret_cast<uintptr_t>(at) + size - 1) & ~(page - 1);
        for (uintptr_t p = first; p <= last && count_ < kMaxPages; p += page) {
            DWORD old = 0;
            if (!VirtualProtect(reinterpret_cast<void*>(p), 1, PAGE_EXECUTE_READWRITE, &old)) {
                ok_ = false;
                return;
            }
            pages_[count_] = p;
            old_[count_] = old;
            ++count_;
        }
        ok_ = (last - first) / page < kMaxPages;
    }
    ~Unprotect() {
        for (size_t i = 0; i < count_; ++i) {
            DWORD ignored;
            VirtualProtect(reinterpret_cast<void*>(pages_[i]), 1, old_[i], &ignored);
        }
    }
    bool Ok() const { return ok_; }

private:
    static constexpr size_t kMaxPages = 64;
    uintptr_t pages_[kMaxPages] = {};
    DWORD old_[kMaxPages] = {};
    size_t count_ = 0;
    bool ok_ = true;
};

// The process's other threads, held still while a patch is written. The
// single store keeps a thread fetching the bytes from seeing half a patch,
// but a thread that has already run part of them (a one-byte push, say)
// would go on in the middle of the new jump. The real library moves such a
// thread's instruction pointer; here the write waits until no thread is
// inside the bytes, which a thread running through a prologue leaves at once.
class OtherThreads {
public:
    // Handles are opened first: nothing that may take a lock another thread
    // holds runs while they are suspended. NtGetNextThread walks this
    // process's threads alone; a system-wide thread snapshot costs
    // milliseconds under Wine, on every write.
    OtherThreads() {
        using NextThread = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);
        static const auto next = reinterpret_cast<NextThread>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtGetNextThread")));
        if (!next) return;
        const DWORD self = GetCurrentThreadId();
        const ACCESS_MASK access = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION;
        HANDLE cursor = nullptr, thread = nullptr;
        while (next(GetCurrentProcess(), cursor, access, 0, 0, &thread) == 0) {
            // Our own handle serves only as the walk's cursor.
            if (cursor && GetThreadId(cursor) == self) CloseHandle(cursor);
            if (GetThreadId(thread) != self) threads_.push_back(thread);
            cursor = thread;
        }
        if (cursor && GetThreadId(cursor) == self) CloseHandle(cursor);
        suspended_.reserve(threads_.size());
    }
    ~OtherThreads() {
        Resume();
        for (HANDLE thread : threads_) CloseHandle(thread);
    }
    OtherThreads(const OtherThreads&) = delete;
    OtherThreads& operator=(const OtherThreads&) = delete;

    // Suspends every one; true if none was stopped inside [from, to),
    // otherwise all run on again.
    bool HoldOutside(uintptr_t from, uintptr_t to) {
        for (HANDLE thread : threads_) {
            // A thread that has ended cannot be suspended, nor be inside.
            if (SuspendThread(thread) == static_cast<DWORD>(-1)) continue;
            suspended_.push_back(thread);
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (!GetThreadContext(thread, &context) || (context.Rip >= from && context.Rip < to)) {
                Resume();
                return false;
            }
        }
        return true;
    }

    void Resume() {
        for (HANDLE thread : suspended_) ResumeThread(thread);
        suspended_.clear();
    }

private:
    std::vector<HANDLE> threads_, suspended_;
};

// How long a write waits for the threads to leave the patch bytes.
constexpr int kHoldAttempts = 2000;

}  // namespace

bool WinCodeMemory::IsExecutable(const void* address) {
    MEMORY_BASIC_INFORMATION info;
    if (!Query(reinterpret_cast<uintptr_t>(address), info)) return false;
    return info.State == MEM_COMMIT && (info.Protect & kExecutable) && !(info.Protect & PAGE_GUARD);
}

size_t WinCodeMemory::Readable(const void* address, size_t want) {
    size_t have = 0;
    uintptr_t p = reinterpret_cast<uintptr_t>(address);
    while (have < want) {
        MEMORY_BASIC_INFORMATION info;
        if (!Query(p, info)) break;
        if (info.State != MEM_COMMIT || !(info.Protect & kReadable) || (info.Protect & PAGE_GUARD)) break;
        uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        size_t take = end - p < want - have ? end - p : want - have;
        have += take;
        p += take;
    }
    return have;
}

uint8_t* WinCodeMemory::AllocateNear(const void* site, size_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uintptr_t granularity = system.dwAllocationGranularity;
    const uintptr_t target = reinterpret_cast<uintptr_t>(site);
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    const uintptr_t highest = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    const uintptr_t low = target > lowest + kReach ? target - kReach : lowest;
    const uintptr_t high = highest - target > kReach ? target + kReach - size : highest - size;
    const uintptr_t start = target & ~(granularity - 1);

    // Below the target first: images usually have free room under them.
    for (uintptr_t p = start; p >= low + granularity;) {
        p -= granularity;
        MEMORY_BASIC_INFORMATION info;
        if (!Query(p, info)) break;
        if (info.State == MEM_FREE) {
            if (uint8_t* block = TryAllocate(p, size)) return block;
        } else {
            p = reinterpret_cast<uintptr_t>(info.AllocationBase) & ~(granularity - 1);
        }
    }
    for (uintptr_t p = start + granularity; p <= high;) {
        MEMORY_BASIC_INFORMATION info;
        if (!Query(p, info)) break;
        if (info.State == MEM_FREE) {
            if (uint8_t* block = TryAllocate(p, size)) return block;
            p += granularity;
        } else {
            uintptr_t end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
            p = (end + granularity - 1) & ~(granularity - 1);
        }
    }
    return nullptr;
}

bool WinCodeMemory::WriteBlock(uint8_t* at, const uint8_t* bytes, size_t size) {
    {
        Unprotect writable(at, size);
        if (!writable.Ok()) return false;
        std::memcpy(at, bytes, size);
    }
    FlushInstructionCache(GetCurrentProcess(), at, size);
    return true;
}

bool WinCodeMemory::WritePatch(uint8_t* at, const uint8_t* bytes) {
    {
        // StorePatch may rewrite up to 8 bytes, all within the cache line
        // (so the page) of the first; the pages of the 5 patch bytes suffice.
        Unprotect writable(at, 5);
        if (!writable.Ok()) return false;
        // A thread at the first byte is fine: it runs whichever bytes it finds.
        const uintptr_t inside = reinterpret_cast<uintptr_t>(at) + 1, end = reinterpret_cast<uintptr_t>(at) + 5;
        OtherThreads others;
        bool held = false;
        for (int attempt = 0; attempt < kHoldAttempts && !(held = others.HoldOutside(inside, end)); ++attempt)
            Sleep(attempt < 20 ? 0 : 1);
        if (!held) return false;
        x64::StorePatch(at, bytes);
    }
    FlushInstructionCache(GetCurrentProcess(), at, 5);
    return true;
}

}  // namespace standin
