/*
 * Runs the whole hook setup on the test's own thread, against a two-page host image that holds the
 * five signatures. One table of sites drives everything: Write puts a site into the image, Target
 * and Lines work out which address and log lines it must lead to, and the tests compare these with
 * the global hook list, the recorded library calls and the complete log. One test lets all five
 * hooks succeed, and the parameterised one leaves signatures out or has the library refuse them.
 * The hook list and the trampolines are globals, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "HookTestSupport.h"
#include "camera/Camera.h"
#include "config/SettingKeys.h"
#include "config/Settings.h"
#include "core/HookSetup.h"
#include "core/Module.h"

namespace qm {

using namespace hooktest;

namespace {

const size_t P = 4096;

// One row of the expected hook table. Target reads function for every row, so a signature with a
// negative offset needs it too: there it must equal at plus the offset.
struct Site {
    const host::Signature& signature;
    size_t at;        // where the signature is written in the image
    size_t function;  // what its call reaches (unused for a signature inside its function)
    void* detour;
    void** trampoline;
};

// Turns a function pointer into void*, the form in which the hook list and the library calls hold
// addresses.
template <typename Fn>
void* Address(Fn f) {
    return reinterpret_cast<void*>(f);
}

// A host image holding the five signatures as the host's code has them, each
// leading to a function of its own; the trampolines are put back afterwards
// since the camera tests use them too.
class HookSetup : public HookWorld {
protected:
    void SetUp() override {
        HookWorld::SetUp();
        // TearDown restores these by index, so both lists must keep the same order.
        saved = {Address(ScalarInterpTrampoline), Address(GetInterpResultTrampoline), Address(PivotOffsetTrampoline),
                 PivotPosInterpTrampoline, Address(CameraTickTrampoline)};
        // The list is global; entries left by an earlier test would spoil the counts and indexes
        // checked here.
        hooks = {};
        // The setup starts the watchdog and key threads; the tests want to see only that they were
        // started, not have them work on the hook list meanwhile.
        fakeos::HoldThreads(true);
        base = image.Address(0);
        DeclareHost(base, image.size, {Region(base, image.size, base)});
    }
    void TearDown() override {
        // Cleared while the image still exists, as the entries hold addresses inside it.
        hooks = {};
        ScalarInterpTrampoline = reinterpret_cast<host::ScalarInterpFn>(saved[0]);
        GetInterpResultTrampoline = reinterpret_cast<host::GetInterpResultFn>(saved[1]);
        PivotOffsetTrampoline = reinterpret_cast<host::PivotOffsetFn>(saved[2]);
        PivotPosInterpTrampoline = saved[3];
        CameraTickTrampoline = reinterpret_cast<host::CameraTickFn>(saved[4]);
        HookWorld::TearDown();
    }

    // The order is the order in which setup must install the hooks, because the tests match
    // hooks[i] with the i-th site. Signatures lie 0x200 apart on the first page and the called
    // functions 0x100 apart on the second, so no site overwrites another. CameraTick's signature
    // lies inside its function, which starts 13 bytes earlier, at 0x900 - 13 = 0x8F3.
    std::vector<Site> Sites() {
        return {
            {host::kScalarInterp, 0x100, 0x1800, Address(&ScalarInterpDetour),
             reinterpret_cast<void**>(&ScalarInterpTrampoline)},
            {host::kGetInterpResult, 0x300, 0x1900, Address(&GetInterpResultDetour),
             reinterpret_cast<void**>(&GetInterpResultTrampoline)},
            {host::kPivotOffset, 0x500, 0x1A00, Address(&PivotOffsetDetour),
             reinterpret_cast<void**>(&PivotOffsetTrampoline)},
            {host::kPivotPosInterp, 0x700, 0x1B00, Address(&PivotPosInterpDetour), &PivotPosInterpTrampoline},
            {host::kCameraTick, 0x900, 0x900 - 13, Address(&CameraTickDetour),
             reinterpret_cast<void**>(&CameraTickTrampoline)},
        };
    }

    // Wildcards as zero; the call at match + offset reaches the site's function.
    void Write(const Site& site) {
        std::vector<uint8_t> bytes;
        // A parsed value of 0x100 or more is a wildcard and matches any byte, so zero will do.
        for (PatternByte b : ParsePattern(site.signature.pattern)) bytes.push_back(b < 0x100 ? uint8_t(b) : 0);
        image.Write(site.at, bytes);
        // Written after the pattern, since the call may fall inside it and must then replace the
        // zeros put there for wildcards.
        const size_t p = site.at + site.signature.offset;
        if (site.signature.offset >= 0)
            image.Write(p, Branch(0xE8, image.Address(p), image.Address(site.function)));
        else
            image.Write(p, Hex("40 55"));  // a prologue, not a jump
    }

    uintptr_t Target(const Site& site) const { return image.Address(site.function); }

    // Builds the four log lines one site must produce: the pattern, the region searched, whether
    // the signature was found, and the result. The outcome is the status text as logged, with
    // "SUCCESS" for a hook that was made.
    std::vector<std::string> Lines(const Site& site, const std::string& outcome) const {
        auto bytes = ParsePattern(site.signature.pattern);
        std::string echo;
        // Room for two digits, a blank and the terminating zero.
        char hex[4];
        for (PatternByte b : bytes) {
            if (b < 0x100) {
                std::snprintf(hex, sizeof hex, "%02x ", b);
                echo += hex;
            } else {
                echo += "?? ";
            }
        }
        std::vector<std::string> lines{"Search pattern: " + echo,
                                       "Searching region: " + Ptr(base) + " " + std::to_string(image.size) +
                                           " C:\\Games\\Host\\host.exe"};
        // A hook refused by the library was still found, so only a missing signature ends the
        // search without an address.
        if (outcome != "PATTERN_NOT_FOUND") {
            lines.push_back("Found signature at " + Ptr(image.Address(site.at)));
        } else {
            lines.push_back("End of process memory.");
        }
        if (outcome == "SUCCESS") {
            char created[160];
            // The offset is counted from the image base: for ScalarInterp, whose function is at
            // 0x1800, the line ends in "(base+0x1800)".
            std::snprintf(created, sizeof created, "Created hook: %s %s (base+%#x)", site.signature.label,
                          Ptr(Target(site)).c_str(), static_cast<uint32_t>(Target(site) - base));
            lines.push_back(created);
        } else {
            lines.push_back(std::string("Cannot create hook: ") + site.signature.label + " " + outcome);
        }
        return lines;
    }

    Pages image{2};
    uintptr_t base = 0;
    std::vector<void*> saved;
};

TEST_F(HookSetup, InstallsTheFiveHooksInTableOrderThenStartsTheWatchdogAndTheToggleKey) {
    const auto sites = Sites();
    for (size_t i = 0; i < sites.size(); ++i) {
        Write(sites[i]);
        // Each site gets a trampoline value of its own, 0x1000 to 0x1004, so a value stored in the
        // wrong variable would be noticed.
        fakehook::SetCreateResult(reinterpret_cast<void*>(Target(sites[i])), 0, reinterpret_cast<void*>(0x1000 + i));
    }
    // 99 is none of the values expected below, so a callback that never runs fails the test.
    size_t callsAtSleep = 99, linesAtSleep = 99, hooksAtStart = 99;
    // Records how much was done before the wait: no library call and no log line may come earlier.
    fakeos::OnSleep([&](uint32_t) {
        callsAtSleep = fakehook::Calls().size();
        linesAtSleep = LogLines().size();
    });
    // Counts entries that have a name and not the size of the list, so a list merely sized in
    // advance would not pass.
    fakeos::OnStartThread([&](os::ThreadEntry) {
        hooksAtStart = static_cast<size_t>(std::count_if(hooks.begin(), hooks.end(), [](const UMinHook& h) {
            return !h.name.empty();
        }));
    });

    EXPECT_EQ(HookSetupThread(nullptr), 0u);

    EXPECT_EQ(fakeos::Sleeps(), std::vector<uint32_t>{3000});
    EXPECT_EQ(callsAtSleep, 0u);
    EXPECT_EQ(linesAtSleep, 0u);

    std::vector<std::string> expected{"config struct: " + Ptr(&settings)};
    for (auto& site : sites) {
        auto lines = Lines(site, "SUCCESS");
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    expected.push_back("Hooks active: 5 of 5");
    // Compares the entire log, so an extra line or a changed order fails as well: one opening
    // line, four for each of five sites, and the summary make 22.
    EXPECT_EQ(LogLines(), expected);

    const auto calls = fakehook::Calls();
    // One MH_Initialize and then a create and enable pair per site, 11 calls in all. Site i has
    // its create at 1 + 2i and its enable at 2 + 2i, so site 2 owns calls 5 and 6.
    ASSERT_EQ(calls.size(), 1 + 2 * sites.size());
    EXPECT_EQ(calls[0].function, "MH_Initialize");
    ASSERT_EQ(hooks.size(), sites.size());
    for (size_t i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(sites[i].signature.label);
        const auto& create = calls[1 + 2 * i];
        EXPECT_EQ(create.function, "MH_CreateHook");
        EXPECT_EQ(create.target, reinterpret_cast<void*>(Target(sites[i])));
        EXPECT_EQ(create.detour, sites[i].detour);
        EXPECT_EQ(create.original, sites[i].trampoline);
        EXPECT_EQ(*sites[i].trampoline, reinterpret_cast<void*>(0x1000 + i));
        EXPECT_EQ(calls[2 + 2 * i].function, "MH_EnableHook");
        EXPECT_EQ(hooks[i].name, sites[i].signature.label);
        EXPECT_EQ(hooks[i].target, reinterpret_cast<void*>(Target(sites[i])));
    }

    EXPECT_EQ(hooksAtStart, 5u);
    EXPECT_EQ(fakeos::StartedEntries(), (std::vector<os::ThreadEntry>{&HookWatchdogThread, &KeyThread}));
}

// Both sets hold signature labels: missing ones are never written to the image, refused ones are
// written but get status 9 from the library. A label belongs in one set at most, since a missing
// signature never gets as far as the library. The summary is the exact last line of the log.
struct FailureCase {
    const char* name;
    std::set<std::string> missing, refused;
    const char* summary;
};

// ctest lists cases by name rather than by their bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HookSetupFailures : public HookSetup, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HookSetupFailures, FailedHooksStillStandInTheListAndTheWatchdogStarts) {
    const FailureCase& c = GetParam();
    fakehook::SetStatusText(9, "MH_ERROR_UNSUPPORTED_FUNCTION");
    const auto sites = Sites();
    for (auto& site : sites) {
        // Leaving the signature out is enough to make the search fail; the rest of the image stays
        // as it is.
        if (!c.missing.count(site.signature.label)) Write(site);
        if (c.refused.count(site.signature.label)) fakehook::SetCreateResult(reinterpret_cast<void*>(Target(site)), 9);
    }

    HookSetupThread(nullptr);

    std::vector<std::string> expected{"config struct: " + Ptr(&settings)};
    // The loop indexes hooks by site, so the sizes must agree before it starts. A failed hook
    // keeps its place, which holds the later ones at their index.
    ASSERT_EQ(hooks.size(), sites.size());
    for (size_t i = 0; i < sites.size(); ++i) {
        const std::string label = sites[i].signature.label;
        SCOPED_TRACE(label);
        EXPECT_EQ(hooks[i].name, label);
        std::string outcome = "SUCCESS";
        if (c.missing.count(label)) {
            outcome = "PATTERN_NOT_FOUND";
            EXPECT_EQ(hooks[i].target, nullptr);
        } else {
            // A refused hook keeps its target: the watchdog goes on applying it.
            if (c.refused.count(label)) outcome = "MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION";
            EXPECT_EQ(hooks[i].target, reinterpret_cast<void*>(Target(sites[i])));
        }
        auto lines = Lines(sites[i], outcome);
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    expected.push_back(c.summary);
    EXPECT_EQ(LogLines(), expected);
    // Every setting the summary names as doing nothing is one of the file's.
    const std::string summary = c.summary;
    // The lazy group takes the names between "is active, " and the nearest "do nothing" or "does
    // nothing", so each clause of the summary gives one match.
    const std::regex idle(R"(is active, (.*?) do(es)? nothing)");
    for (auto m = std::sregex_iterator(summary.begin(), summary.end(), idle); m != std::sregex_iterator(); ++m) {
        // Makes a plain comma list of the names: "x-offset, x-offset-multiplier, distance and
        // distance-multiplier" splits into four.
        std::string names = std::regex_replace((*m)[1].str(), std::regex(" and "), ", ");
        std::istringstream list(names);
        for (std::string name; std::getline(list, name, ',');) {
            // Splitting at the comma leaves a blank in front of every name but the first.
            name.erase(0, name.find_first_not_of(' '));
            bool known = false;
            for (const SettingKey& key : kSettingKeys) known = known || name == key.name;
            EXPECT_TRUE(known) << name;
        }
    }
    // Both threads start whatever the outcome, even with no hook active at all.
    EXPECT_EQ(fakeos::StartedEntries(), (std::vector<os::ThreadEntry>{&HookWatchdogThread, &KeyThread}));
}

// Each summary gives the count, the failed hooks in table order with their reasons, and then one
// clause per failed hook. A setting that depends on two hooks is named under both: fov-multiplier
// appears for ScalarInterp and again for CameraTick. A change to a setting's name or to the hook
// it depends on has to be carried into these texts.
const FailureCase kFailureCases[] = {
    {"NoSignatureFound",
     {"ScalarInterp", "GetInterpResult", "PivotOffset", "PivotPosInterp", "CameraTick"},
     {},
     "Hooks active: 0 of 5; not active: ScalarInterp (PATTERN_NOT_FOUND), GetInterpResult (PATTERN_NOT_FOUND), "
     "PivotOffset (PATTERN_NOT_FOUND), PivotPosInterp (PATTERN_NOT_FOUND), CameraTick (PATTERN_NOT_FOUND). Until "
     "ScalarInterp is active, fov-multiplier does nothing; until GetInterpResult is active, x-offset, "
     "x-offset-multiplier, distance and distance-multiplier do nothing; until PivotOffset is active, y-offset does "
     "nothing; until PivotPosInterp is active, speed-multiplier and speed-multiplier-z do nothing; until CameraTick "
     "is active, fov-multiplier, x-offset, x-offset-multiplier, distance, distance-multiplier, speed-multiplier and "
     "speed-multiplier-z do nothing"},
    // Only y-offset still works: no camera is ever current.
    {"OnlyCameraTickMissing", {"CameraTick"}, {},
     "Hooks active: 4 of 5; not active: CameraTick (PATTERN_NOT_FOUND). Until CameraTick is active, fov-multiplier, "
     "x-offset, x-offset-multiplier, distance, distance-multiplier, speed-multiplier and speed-multiplier-z do "
     "nothing"},
    {"FirstMissingSecondRefused",
     {"ScalarInterp"},
     {"GetInterpResult"},
     "Hooks active: 3 of 5; not active: ScalarInterp (PATTERN_NOT_FOUND), GetInterpResult "
     "(MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION). Until ScalarInterp is active, fov-multiplier does nothing; "
     "until GetInterpResult is active, x-offset, x-offset-multiplier, distance and distance-multiplier do nothing"},
    {"EveryOneRefused",
     {},
     {"ScalarInterp", "GetInterpResult", "PivotOffset", "PivotPosInterp", "CameraTick"},
     "Hooks active: 0 of 5; not active: ScalarInterp (MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION), GetInterpResult "
     "(MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION), PivotOffset (MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION), "
     "PivotPosInterp (MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION), CameraTick "
     "(MINHOOK_ERROR.MH_ERROR_UNSUPPORTED_FUNCTION). Until ScalarInterp is active, fov-multiplier does nothing; "
     "until GetInterpResult is active, x-offset, x-offset-multiplier, distance and distance-multiplier do nothing; "
     "until PivotOffset is active, y-offset does nothing; until PivotPosInterp is active, speed-multiplier and "
     "speed-multiplier-z do nothing; until CameraTick is active, fov-multiplier, x-offset, x-offset-multiplier, "
     "distance, distance-multiplier, speed-multiplier and speed-multiplier-z do nothing"},
};

// The case name becomes part of the test name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Outcomes, HookSetupFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace qm
