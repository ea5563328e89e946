/*
 * Rewrites bytes of the host's own running functions, working from one table that ties each
 * function to its signature, alternative entry and relay. Callers pick a HostFunction through
 * Functions or Find, and each operation looks its table row up again by entry address. Changes to
 * a function's first bytes go through WriteEntry as a single store, while Scramble and WriteCode
 * alter bytes at the signature's site. SaveOriginals has to run before Restore can put anything
 * back. SignatureCounts only reads, counting pattern matches over the loaded image.
 */
#include "Patches.h"

#include <windows.h>

#include <cstring>

#include "CameraLayout.h"
#include "Sites.h"
#include "win/WinCodeMemory.h"

namespace patches {
namespace {

struct Entry {
    HostFunction function;
    const layout::Signature* signature;
    uint8_t* alt;    // does what the first five bytes do, then goes on behind them
    uint8_t* relay;  // FF 25 to the alternative entry
    // An encoding of one instruction of the site that differs from the
    // signature's bytes and means the same.
    size_t scrambleAt;
    // Three bytes replace exactly three, so the instructions behind them keep their place.
    uint8_t scramble[3];
    uint8_t original[8];
};

// The order here is also the order of Functions and of the fields in SignatureCounts. The number
// in each row counts from the signature's first byte, not from the function's entry, and must be
// adjusted if the code of that site changes.
Entry entries[] = {
    {{"ScalarInterp", ScalarInterp, ScalarInterpSignature}, &layout::kScalarInterp, ScalarInterpAlt,
     ScalarInterpRelay, 23, {0x48, 0x89, 0xF1}, {}},  // mov rcx, rsi
    {{"GetInterpResult", GetInterpResult, GetInterpResultSignature}, &layout::kGetInterpResult, GetInterpResultAlt,
     GetInterpResultRelay, 18, {0x0F, 0x29, 0xF1}, {}},  // movaps xmm1, xmm6
    {{"PivotOffset", PivotOffset, PivotOffsetSignature}, &layout::kPivotOffset, PivotOffsetAlt, PivotOffsetRelay, 18,
     {0x48, 0x89, 0xF9}, {}},  // mov rcx, rdi
    {{"PivotPosInterp", PivotPosInterp, PivotPosInterpSignature}, &layout::kPivotPosInterp, PivotPosInterpAlt,
     PivotPosInterpRelay, 5, {0x0F, 0x10, 0x00}, {}},  // movups xmm0, [rax]
    {{"CameraTick", reinterpret_cast<uint8_t*>(&CameraTick), CameraTickSignature}, &layout::kCameraTick,
     CameraTickAlt, CameraTickRelay, 18, {0x48, 0x29, 0xC4}, {}},  // sub rsp, rax
};

// Compares entry addresses, so a copied HostFunction, such as those Functions hands out, finds its
// row too.
Entry* EntryOf(const HostFunction& function) {
    for (auto& e : entries)
        if (e.function.entry == function.entry) return &e;
    return nullptr;
}

// A plain copy, during which another thread could see some bytes old and some new; first bytes of
// a function go through WriteEntry instead.
bool WriteCode(uint8_t* at, const uint8_t* bytes, size_t n) {
    DWORD old;
    if (!VirtualProtect(at, n, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::memcpy(at, bytes, n);
    VirtualProtect(at, n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), at, n);
    return true;
}

// The entries are 16-byte aligned, so their first five bytes lie in one
// aligned quadword: one store, and a thread reading them (the module's
// watchdog) sees the old bytes or the new ones, never a mixture.
bool WriteEntry(uint8_t* entry, const uint8_t (&bytes)[5]) {
    DWORD old;
    if (!VirtualProtect(entry, 8, PAGE_EXECUTE_READWRITE, &old)) return false;
    auto* word = reinterpret_cast<uint64_t*>(entry);
    uint64_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
    // On little-endian x64 this replaces the five lowest bytes in memory order and keeps the last
    // three as just read, so the full quadword can be stored without changing the code behind the
    // patch.
    std::memcpy(&value, bytes, 5);
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
    VirtualProtect(entry, 8, old, &old);
    FlushInstructionCache(GetCurrentProcess(), entry, 8);
    return true;
}

bool JumpFrom(uint8_t* at, const uint8_t* to, uint8_t (&bytes)[5]) {
    // A near jump counts from the end of its own five bytes. From 0x1000 to 0x1105 the distance is
    // 0x100, giving E9 00 01 00 00. A target beyond 32 signed bits is refused and leaves bytes
    // unset, so the result must be checked before they are written.
    int64_t delta = to - (at + 5);
    if (delta < INT32_MIN || delta > INT32_MAX) return false;
    int32_t rel = static_cast<int32_t>(delta);
    bytes[0] = 0xE9;
    std::memcpy(bytes + 1, &rel, 4);
    return true;
}

struct PatternByte {
    uint8_t value;
    bool wildcard;
};

std::vector<PatternByte> Parse(const char* text) {
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (*p != ' ') digits += *p;
    std::vector<PatternByte> out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        if (digits[i] == '?' || digits[i + 1] == '?') {
            out.push_back({0, true});
        } else {
            out.push_back({static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)), false});
        }
    }
    return out;
}

size_t CountIn(const uint8_t* base, size_t size, const std::vector<PatternByte>& pattern) {
    size_t count = 0;
    if (pattern.empty() || size < pattern.size()) return 0;
    // One past the last possible start: 10 bytes and a pattern of 4 leave the starts 0 to 6, so
    // end is base + 7 and comparing never reads past the region.
    const uint8_t* end = base + size - pattern.size() + 1;
    for (const uint8_t* p = base; p < end; ++p) {
        if (!pattern[0].wildcard) {
            // Skips straight to the next candidate for the first byte, which is why the comparison
            // below starts at index 1. The scan moves on by one byte after a match, so overlapping
            // matches count separately.
            p = static_cast<const uint8_t*>(std::memchr(p, pattern[0].value, end - p));
            if (!p) break;
        }
        size_t i = 1;
        while (i < pattern.size() && (pattern[i].wildcard || p[i] == pattern[i].value)) ++i;
        if (i == pattern.size()) ++count;
    }
    return count;
}

}  // namespace

const std::vector<HostFunction>& Functions() {
    static const std::vector<HostFunction> all = [] {
        std::vector<HostFunction> v;
        for (const auto& e : entries) v.push_back(e.function);
        return v;
    }();
    return all;
}

const HostFunction* Find(const std::string& label) {
    for (const auto& e : entries)
        if (label == e.function.label) return &e.function;
    return nullptr;
}

void SaveOriginals() {
    // Until this has run the saved bytes are zero, and Restore would write those zeros over the
    // entry.
    for (auto& e : entries) std::memcpy(e.original, e.function.entry, sizeof e.original);
}

bool Scramble(const HostFunction& function) {
    Entry* e = EntryOf(function);
    return e && WriteCode(function.signature + e->scrambleAt, e->scramble, sizeof e->scramble);
}

// jrcxz +0 falls through either way, so the function still runs: the short
// jump goes to the alternative entry. A hooking library cannot move a jrcxz,
// which has no wider form, and refuses the target.
bool Refuse(const HostFunction& function) {
    Entry* e = EntryOf(function);
    if (!e) return false;
    // The short jump sits at entry + 2 and ends at entry + 4, from where its distance counts. An
    // alternative entry 16 bytes before the function gives -20, stored as 0xEC; the signed byte
    // limits it to -128 to 127. The fifth byte, 0xCC, is never reached.
    int64_t back = e->alt - (function.entry + 4);
    if (back < -128 || back > 127) return false;
    uint8_t bytes[5] = {0xE3, 0x00, 0xEB, static_cast<uint8_t>(static_cast<int8_t>(back)), 0xCC};
    return WriteEntry(function.entry, bytes);
}

bool Restore(const HostFunction& function) {
    Entry* e = EntryOf(function);
    if (!e) return false;
    uint8_t bytes[5];
    // Five of the eight saved bytes suffice, since WriteEntry leaves the other three alone.
    std::memcpy(bytes, e->original, 5);
    return WriteEntry(function.entry, bytes);
}

bool RepatchAndFree(const HostFunction& function) {
    Entry* e = EntryOf(function);
    standin::WinCodeMemory memory;
    // Must lie near the function, because the entry has room only for a jump with a 32-bit
    // distance.
    uint8_t* relay = e ? memory.AllocateNear(function.entry, 16) : nullptr;
    if (!relay) return false;
    // FF 25 with a zero displacement jumps to the address stored right behind it: 6 bytes of
    // instruction and 8 of address make the 14 written.
    uint8_t code[14] = {0xFF, 0x25, 0, 0, 0, 0};
    const uint64_t alt = reinterpret_cast<uint64_t>(e->alt);
    std::memcpy(code + 6, &alt, 8);
    if (!memory.WriteBlock(relay, code, sizeof code)) return false;
    uint8_t bytes[5];
    const bool patched = JumpFrom(function.entry, relay, bytes) && WriteEntry(function.entry, bytes);
    VirtualFree(relay, 0, MEM_RELEASE);
    return patched;
}

bool Repatch(const HostFunction& function) {
    Entry* e = EntryOf(function);
    uint8_t bytes[5];
    // Calls then go from the entry to the relay and on to the alternative entry, which makes up
    // for the five overwritten bytes, so the function still works.
    return e && JumpFrom(function.entry, e->relay, bytes) && WriteEntry(function.entry, bytes);
}

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string SignatureCounts() {
    std::vector<size_t> counts(std::size(entries), 0);
    std::vector<std::vector<PatternByte>> patterns;
    for (const auto& e : entries) patterns.push_back(Parse(e.signature->pattern));
    // The image's committed, readable regions, as the module walks them.
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    const uint8_t* at = base;
    MEMORY_BASIC_INFORMATION info;
    // The walk ends at the first region that belongs to another allocation. Regions are scanned
    // one at a time, so a match lying across two of them is not counted.
    while (VirtualQuery(at, &info, sizeof info) == sizeof info && info.AllocationBase == base) {
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (info.State == MEM_COMMIT && (info.Protect & readable) && !(info.Protect & PAGE_GUARD)) {
            for (size_t i = 0; i < patterns.size(); ++i)
                counts[i] += CountIn(static_cast<const uint8_t*>(info.BaseAddress), info.RegionSize, patterns[i]);
        }
        at = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
    }
    std::string out;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += std::string(entries[i].function.label) + "=" + std::to_string(counts[i]);
    }
    return out;
}

}  // namespace patches
