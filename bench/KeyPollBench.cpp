// The key task's cost: one look at every key setting, the seven of them set
// (keyboard keys, one with a modifier, and gamepad chords read through a
// stand-in XInput with one pad connected), against a look at the toggle key
// alone, which is what the task polled before the tuning keys. Both go
// through the native os seam. The figure is the CPU time the task spends per
// second of polling at its rate, in millionths of one core.
#include <benchmark/benchmark.h>

#include "Suites.h"
#include "camera/Tuning.h"
#include "config/KeyName.h"
#include "config/Settings.h"
#include "core/GamePad.h"
#include "core/KeyTask.h"
#include "os/os.h"

namespace qm {

namespace bench {

namespace {

uint32_t QM_HOSTCALL OnePad(uint32_t slot, XInputState* state) {
    if (slot != 0) return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    *state = {};
    state->Gamepad.wButtons = 0x0020;  // Back held: no chord whole
    return kXInputSuccess;
}

void SetKeys(bool all) {
    ChangeSettings([](Settings& s) {
        for (const KeyBinding& binding : kKeyBindings) s.*binding.key = kNoKey;
        s.toggleKey = KeyCodeFromName("F5");
    });
    if (!all) return;
    ChangeSettings([&](Settings& s) {
        s.fovUpKey = KeyCodeFromName("PageUp");
        s.fovDownKey = KeyCodeFromName("PageDown");
        s.distanceOutKey = KeyCodeFromName("Pad:Back+DPadUp");
        s.distanceInKey = KeyCodeFromName("Pad:Back+DPadDown");
        s.resetKey = KeyCodeFromName("Home");
        s.saveKey = KeyCodeFromName("Ctrl+Home");
    });
}

void Looks(benchmark::State& state, bool all) {
    SetKeys(all);
    KeyPoll poll;
    // Bound to the stand-in as XInput would be; no library is loaded.
    poll.pads.bindTried = true;
    poll.pads.getState = &OnePad;
    for (auto _ : state) benchmark::DoNotOptimize(PollKeys(poll));
    // Millionths of a core: the time of one look times the looks in a second.
    state.counters["ppm"] =
        benchmark::Counter(1e-6 / (1000.0 / kKeyPollMs),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    SetKeys(false);
    ChangeSettings([&](Settings& s) { s.toggleKey = kNoKey; });
}

}  // namespace

std::vector<Comparison> RegisterKeyPollBenchmarks() {
    benchmark::RegisterBenchmark("keys/every-key", Looks, true);
    benchmark::RegisterBenchmark("keys/toggle-only", Looks, false);
    // 0.1% of one core.
    return {{"key task, CPU per second of polling (ppm of a core)", "keys/every-key", "keys/toggle-only",
             Measure::Counter, 1000, false, true, "ppm"}};
}

}  // namespace bench

}  // namespace qm
