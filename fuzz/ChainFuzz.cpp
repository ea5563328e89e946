// Chain following (the making of a hook) and the watchdog's intact test over
// random memory layouts: eight real pages, each given a protection the input
// picks (no-access, guard, reserved and execute-only pages really are
// PROT_NONE, so a read there faults), declared to the fake os with the same
// protections, filled with input bytes and planted with jumps (rel32, rel8,
// through a slot), calls and relays. An undeclared PROT_NONE page sits on either side.
//
// Both are checked against a reference that knows the layout: the target and
// chain depth the hook must reach, and each intact verdict.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FakeOs.h"
#include "FuzzInput.h"
#include "RecordingMinHook.h"
#include "core/HookSetup.h"
#include "hook/ChainWalk.h"
#include "hook/Hook.h"
#include "hook/Watchdog.h"
#include "log/Logger.h"
#include "scan/HostImage.h"
#include "scan/Readable.h"
#include "scan/Scanner.h"

namespace qm {

namespace {

constexpr int kPages = 8;
size_t page = 0;
uint8_t* mapping = nullptr;  // kPages + 2 pages; the first and last stay PROT_NONE

struct Kind {
    uint32_t state, protect;
    int prot;
    bool readable;
};
const Kind kKinds[8] = {
    {os::kMemCommit, 0x20, PROT_READ, true},    // execute-read
    {os::kMemCommit, 0x02, PROT_READ, true},    // read-only
    {os::kMemCommit, 0x04, PROT_READ | PROT_WRITE, true},
    {os::kMemCommit, 0x40, PROT_READ | PROT_WRITE, true},  // execute-read-write
    {os::kMemCommit, 0x01, PROT_NONE, false},   // no access
    {os::kMemCommit, 0x104, PROT_NONE, false},  // read-write guard page
    {0x2000, 0x00, PROT_NONE, false},           // reserved
    {os::kMemCommit, 0x10, PROT_NONE, false},   // execute only
};

struct Layout {
    uintptr_t first = 0;  // page 0 of the eight
    int hostPages = 1;
    int kind[kPages] = {};
    std::vector<uint8_t> bytes;  // what the eight pages hold

    uintptr_t HostBase() const { return first; }
    uintptr_t HostEnd() const { return first + hostPages * page; }
    uintptr_t ModuleBase() const { return HostEnd(); }
    uintptr_t ModuleEnd() const { return first + kPages * page; }

    bool Readable(uintptr_t address, size_t length) const {
        if (address + length < address) return false;
        for (uintptr_t a = address; a < address + length; ++a) {
            if (a < first || a >= first + kPages * page) return false;
            if (!kKinds[kind[(a - first) / page]].readable) return false;
        }
        return true;
    }
    uint8_t At(uintptr_t address) const { return bytes[address - first]; }
    int32_t Rel32(uintptr_t address) const {
        int32_t v;
        std::memcpy(&v, &bytes[address - first], 4);
        return v;
    }
    uint64_t U64(uintptr_t address) const {
        uint64_t v;
        std::memcpy(&v, &bytes[address - first], 8);
        return v;
    }
    // Writes what lies inside the eight pages; the rest is not ours.
    void Write(uintptr_t address, const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (address + i >= first && address + i < first + kPages * page) bytes[address + i - first] = data[i];
    }
};

// Somewhere the input picks: inside a page (declared or not, readable or
// not), or at one of the edges that the rules single out.
uintptr_t PickAddress(const Layout& l, uint8_t selector, uint16_t offset) {
    switch (selector % 16) {
        case 0: return l.HostBase() - 1;
        case 1: return l.HostEnd();
        case 2: return l.ModuleBase() - 1;
        case 3: return l.ModuleEnd();
        case 4: return l.ModuleEnd() - 1;
        case 5: return l.HostBase() + offset % 16;
        default: {
            const int p = static_cast<int>(selector >> 4) % (kPages + 2) - 1;  // -1 and kPages: the fences
            return static_cast<uintptr_t>(static_cast<intptr_t>(l.first) + p * static_cast<intptr_t>(page)) +
                   offset % page;
        }
    }
}

void Branch(Layout& l, uint8_t op, uintptr_t at, uintptr_t to) {
    uint8_t code[5] = {op};
    const int32_t d = static_cast<int32_t>(static_cast<int64_t>(to) - static_cast<int64_t>(at + 5));
    std::memcpy(code + 1, &d, 4);
    l.Write(at, code, 5);
}

void Relay(Layout& l, uintptr_t at, uint64_t destination) {
    uint8_t code[14] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(code + 6, &destination, 8);
    l.Write(at, code, 14);
}

// FF 25 at `at`, through the slot at `slot`, which holds destination.
void FarJump(Layout& l, uintptr_t at, uintptr_t slot, uint64_t destination) {
    uint8_t code[6] = {0xFF, 0x25};
    const int32_t d = static_cast<int32_t>(static_cast<int64_t>(slot) - static_cast<int64_t>(at + 6));
    std::memcpy(code + 2, &d, 4);
    l.Write(at, code, 6);
    uint8_t bytes[8];
    std::memcpy(bytes, &destination, 8);
    l.Write(slot, bytes, 8);
}

// One hop of chain following: E8/E9 rel32, EB rel8, FF 25 through a slot;
// false where the chain ends or meets a byte that cannot be read.
bool ReferenceHop(const Layout& l, uintptr_t p, uintptr_t& next) {
    if (!l.Readable(p, 1)) return false;
    const uint8_t op = l.At(p);
    if (op == 0xE8 || op == 0xE9) {
        if (!l.Readable(p, 5)) return false;
        next = p + 5 + static_cast<uintptr_t>(static_cast<intptr_t>(l.Rel32(p + 1)));
        return true;
    }
    if (op == 0xEB) {
        if (!l.Readable(p, 2)) return false;
        next = p + 2 + static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int8_t>(l.At(p + 1))));
        return true;
    }
    if (op != 0xFF || !l.Readable(p, 2) || l.At(p + 1) != 0x25 || !l.Readable(p, 6)) return false;
    const uintptr_t slot = p + 6 + static_cast<uintptr_t>(static_cast<intptr_t>(l.Rel32(p + 2)));
    if (!l.Readable(slot, 8)) return false;
    next = static_cast<uintptr_t>(l.U64(slot));
    return true;
}

std::string Hex(uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

bool ReferenceIntact(const Layout& l, uintptr_t target) {
    if (!l.Readable(target, 5)) return false;
    if (l.At(target) != 0xE9 && l.At(target) != 0xE8) return false;
    const uintptr_t relay = target + 5 + static_cast<uintptr_t>(static_cast<intptr_t>(l.Rel32(target + 1)));
    if (relay == 0 || !l.Readable(relay, 14)) return false;
    if (l.At(relay) != 0xFF || l.At(relay + 1) != 0x25) return false;
    const uint64_t destination = l.U64(relay + 6);
    return destination != 0 && destination >= l.ModuleBase() && destination <= l.ModuleEnd();
}

// The first match of pattern the host-image scan may give: regions are the
// single pages here, scanned in order while they are readable.
bool ReferenceMatch(const Layout& l, const std::vector<int>& pattern, uintptr_t& match) {
    for (int p = 0; p < l.hostPages; ++p) {
        if (!kKinds[l.kind[p]].readable) continue;
        const uintptr_t begin = l.first + p * page;
        for (uintptr_t q = begin; q + pattern.size() <= begin + page; ++q) {
            size_t i = 0;
            while (i < pattern.size() && (pattern[i] < 0 || l.At(q + i) == pattern[i])) ++i;
            if (i == pattern.size()) {
                match = q;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logFileName.clear();
    Logger::Instance();
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, (kPages + 2) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    mapping = static_cast<uint8_t*>(p);
    return 0;
}

}  // namespace qm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    if (mapping == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
    fuzz::Input in(data, size);
    Layout l;
    l.first = reinterpret_cast<uintptr_t>(mapping) + page;
    l.hostPages = 1 + in.Take<uint8_t>() % (kPages - 1);
    for (int& k : l.kind) k = in.Take<uint8_t>() % 8;

    const int edits = in.Take<uint8_t>() % 24;
    struct Edit {
        uint8_t kind, atSel, toSel, extraSel;
        uint16_t atOff, toOff, extraOff;
    };
    std::vector<Edit> list;
    for (int i = 0; i < edits; ++i) {
        Edit e{in.Take<uint8_t>(), in.Take<uint8_t>(), in.Take<uint8_t>(), in.Take<uint8_t>(), in.Take<uint16_t>(),
               in.Take<uint16_t>(), in.Take<uint16_t>()};
        list.push_back(e);
    }
    const int16_t offset = in.Take<int16_t>();
    const uint16_t start = in.Take<uint16_t>();
    const uint8_t length = 2 + in.Take<uint8_t>() % 10;
    const uint16_t wildcards = in.Take<uint16_t>();
    uint8_t probeSel[4];
    uint16_t probeOff[4];
    for (int i = 0; i < 4; ++i) probeSel[i] = in.Take<uint8_t>(), probeOff[i] = in.Take<uint16_t>();

    // Fill with the rest of the input, repeated, then plant the edits.
    const std::string fill = in.Rest();
    l.bytes.assign(kPages * page, 0xCC);
    if (!fill.empty())
        for (size_t i = 0; i < l.bytes.size(); ++i) l.bytes[i] = static_cast<uint8_t>(fill[i % fill.size()]);
    for (const Edit& e : list) {
        const uintptr_t at = PickAddress(l, e.atSel, e.atOff);
        const uintptr_t to = PickAddress(l, e.toSel, e.toOff);
        switch (e.kind % 7) {
            case 0: Branch(l, 0xE9, at, to); break;
            case 1: Branch(l, 0xE8, at, to); break;
            case 2: Relay(l, at, to); break;
            case 3: Relay(l, at, e.extraOff); break;  // a small, unmapped destination
            case 4: {
                const uint8_t code[2] = {0xEB, static_cast<uint8_t>(e.extraOff)};
                l.Write(at, code, 2);
                break;
            }
            case 5: FarJump(l, at, to, PickAddress(l, e.extraSel, e.extraOff)); break;
            default:
                // A whole patch: the jump, and a relay leading where the input says.
                Branch(l, 0xE9, at, to);
                Relay(l, to, PickAddress(l, e.extraSel, e.extraOff));
                break;
        }
    }

    mprotect(mapping + page, kPages * page, PROT_READ | PROT_WRITE);
    std::memcpy(mapping + page, l.bytes.data(), l.bytes.size());
    for (int p = 0; p < kPages; ++p) mprotect(mapping + (p + 1) * page, page, kKinds[l.kind[p]].prot);

    fakeos::Reset();
    fakehook::Reset();
    detail::ForgetHostImage();
    std::vector<os::Region> regions;
    for (int p = 0; p < kPages; ++p) {
        const uintptr_t base = l.first + p * page;
        regions.push_back({base, p < l.hostPages ? l.HostBase() : l.ModuleBase(), page, kKinds[l.kind[p]].state,
                           kKinds[l.kind[p]].protect});
    }
    fakeos::SetRegions(regions);
    fakeos::AddModule(reinterpret_cast<void*>(l.HostBase()), l.HostBase(), l.HostEnd() - l.HostBase(),
                      "C:\\Games\\Host\\host.exe");
    fakeos::AddModule(reinterpret_cast<void*>(l.ModuleBase()), l.ModuleBase(), l.ModuleEnd() - l.ModuleBase(),
                      "C:\\Games\\Host\\Quillmoor.dll");
    void* const module = reinterpret_cast<void*>(l.ModuleBase());

    // A signature copied from the host pages, with wildcards where the input
    // says; it matches only where those bytes are readable.
    const uintptr_t from = l.HostBase() + start % (l.HostEnd() - l.HostBase());
    std::string text;
    std::vector<int> pattern;
    for (int i = 0; i < length && from + i < l.ModuleEnd(); ++i) {
        const bool wild = (wildcards >> i) & 1;
        text += wild ? "?? " : Hex(l.At(from + i)) + " ";
        pattern.push_back(wild ? -1 : l.At(from + i));
    }

    static char replacement;
    void* trampoline = nullptr;
    MadeHook made = InstallHook({"Fuzzed", offset, &replacement, &trampoline}, SearchSignature("Fuzzed", text.c_str()));
    const UMinHook& hook = made.hook;

    uintptr_t match = 0;
    const bool found = ReferenceMatch(l, pattern, match) && pattern.size() > 0;
    if (!found) {
        if (!made.error || made.error->Status() != HookStatus::PATTERN_NOT_FOUND || hook.target != nullptr)
            std::abort();
    } else {
        uintptr_t p = match + static_cast<uintptr_t>(static_cast<intptr_t>(offset));
        int hops = 0, depth = 0;
        uintptr_t next = 0;
        while (hops < kMaxChainHops && ReferenceHop(l, p, next)) {
            p = next;
            ++hops;
            if (p < l.HostBase() || p > l.HostEnd()) ++depth;
        }
        if (made.error) std::abort();
        if (reinterpret_cast<uintptr_t>(hook.target) != p || hook.chainDepth != depth) std::abort();
        if (ReferenceIntact(l, p) != IsPatchIntact(hook.target, module)) std::abort();
    }

    for (int i = 0; i < 4; ++i) {
        const uintptr_t probe = PickAddress(l, probeSel[i], probeOff[i]);
        if (ReferenceIntact(l, probe) != IsPatchIntact(reinterpret_cast<const void*>(probe), module)) std::abort();
    }

    UMinHook list1[] = {made.hook};
    WatchdogPass(list1, module);

    fakeos::Reset();
    fakehook::Reset();
    return 0;
}
