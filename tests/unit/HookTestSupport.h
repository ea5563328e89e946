#pragma once
// Shared by the scanner, hook, watchdog and installation tests: real pages
// whose protection a test controls, the scripted world put back to nothing,
// and the log lines a test wrote, without their time prefix.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeOs.h"
#include "RecordingMinHook.h"
#include "core/HookSetup.h"
#include "log/Logger.h"
#include "os/os.h"
#include "scan/HostImage.h"
#include "scan/Readable.h"
#include "scan/Scanner.h"

namespace qm {

namespace hooktest {

inline size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Anonymous pages, filled with int3 so that no signature matches by chance.
// A page made inaccessible faults on any read, so a test that reads where it
// must not crashes rather than passes.
class Pages {
public:
    explicit Pages(size_t count) : size(count * PageSize()) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base = static_cast<uint8_t*>(p);
        std::memset(base, 0xCC, size);
    }
    ~Pages() { munmap(base, size); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    uint8_t* Page(size_t index) const { return base + index * PageSize(); }
    uintptr_t Address(size_t offset) const { return reinterpret_cast<uintptr_t>(base) + offset; }
    void Deny(size_t page) const { mprotect(Page(page), PageSize(), PROT_NONE); }
    void Allow(size_t page) const { mprotect(Page(page), PageSize(), PROT_READ | PROT_WRITE); }
    void Write(size_t offset, const std::vector<uint8_t>& bytes) const {
        std::memcpy(base + offset, bytes.data(), bytes.size());
    }

    uint8_t* base;
    size_t size;
};

inline os::Region Region(uintptr_t base, size_t size, uintptr_t allocationBase, uint32_t protect = 0x20,
                         uint32_t state = os::kMemCommit) {
    return {base, allocationBase, size, state, protect};
}

// As the logger prints it, so expectations read the same on every platform.
inline std::string Ptr(uintptr_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(address));
    return text;
}
inline std::string Ptr(const void* address) { return Ptr(reinterpret_cast<uintptr_t>(address)); }

// Byte values of a hex text ("E8 00 11"), for writing code into pages.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) out.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> Rel32(int64_t displacement) {
    const int32_t d = static_cast<int32_t>(displacement);
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &d, 4);
    return out;
}

// E8/E9 at from, reaching to.
inline std::vector<uint8_t> Branch(uint8_t op, uintptr_t from, uintptr_t to) {
    std::vector<uint8_t> out{op};
    auto d = Rel32(static_cast<int64_t>(to) - static_cast<int64_t>(from + 5));
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

// One row of the installation, with its lines in the log.
inline MadeHook Install(const std::string& name, const char* pattern, int32_t offset, void* replacement,
                        void** trampoline) {
    return InstallHook({name, offset, replacement, trampoline}, SearchSignature(name.c_str(), pattern));
}

// A fresh scripted world and log file per test; the process-wide caches of
// the scan and the chain counting are dropped so each test's world counts.
class HookWorld : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetWorld();
        savedLogName = logFileName;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (auto& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / ("qm-hooks-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        logFileName = (dir / (name + ".log")).string();
        std::ofstream(logFileName, std::ios::trunc).flush();
        Logger::Instance();
    }
    void TearDown() override {
        std::filesystem::remove(logFileName);
        logFileName = savedLogName;
        ForgetWorld();
    }

    static void ForgetWorld() {
        fakeos::Reset();
        fakehook::Reset();
        detail::ForgetHostImage();
    }

    // Every line written since SetUp, without "[date time] ".
    std::vector<std::string> LogLines() const {
        std::ifstream in(logFileName, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            const auto close = line.find("] ");
            lines.push_back(line.size() > 0 && line[0] == '[' && close != std::string::npos ? line.substr(close + 2)
                                                                                              : line);
        }
        return lines;
    }

    // Lines that begin with prefix.
    std::vector<std::string> LogLinesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : LogLines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // The host executable: its image is [base, base + size), one region.
    void DeclareHost(uintptr_t base, size_t size, std::vector<os::Region> regions,
                     const std::string& path = "C:\\Games\\Host\\host.exe") {
        fakeos::AddModule(reinterpret_cast<void*>(base), base, size, path);
        fakeos::SetRegions(std::move(regions));
    }

    std::filesystem::path dir;
    std::string savedLogName;
};

}  // namespace hooktest

}  // namespace qm
