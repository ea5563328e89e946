// A stand-in for xinput1_4.dll: one gamepad, in slot 0, that plays the states
// of xinput-script.txt beside this DLL, one line per step, so a test presses
// buttons on a pad the machine does not have. Each line holds how many reads
// of slot 0 the step lasts and the buttons held, as XInput's hex bits, or
// "off" for a pad that is not connected; "#" starts a comment. After the
// last step its state stays. Counting reads rather than time keeps a step as
// long as the player's finger whatever the machine's load. Each step, as it
// starts, prints "xinput: step <n> buttons=<hex>|off" to stdout.
//
// Slots 1-3 are never connected. Without a script the pad is never connected.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// XInput's shapes, as documented.
struct Gamepad {
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    SHORT sThumbLX, sThumbLY, sThumbRX, sThumbRY;
};
struct State {
    DWORD dwPacketNumber;
    Gamepad Gamepad;
};
static_assert(sizeof(State) == 16);

constexpr DWORD kErrorDeviceNotConnected = 1167;
// Bits the stand-in takes for the triggers, which XInput reports as analog.
constexpr unsigned kLeftTriggerBit = 0x10000, kRightTriggerBit = 0x20000;

struct Step {
    long reads;
    bool connected;
    unsigned buttons;
};

SRWLOCK lock = SRWLOCK_INIT;
bool loaded = false;
std::vector<Step> steps;
size_t at = 0;
long readsInStep = 0;
DWORD packet = 0;

void Print(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

void LoadScript() {
    loaded = true;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(ThisModule(), path, MAX_PATH);
    if (char* slash = std::strrchr(path, '\\')) slash[1] = '\0';
    std::strcat(path, "xinput-script.txt");
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (char* comment = std::strchr(line, '#')) *comment = '\0';
        long reads = 0;
        char state[64] = {};
        if (std::sscanf(line, "%ld %63s", &reads, state) != 2 || reads <= 0) continue;
        Step step{reads, std::strcmp(state, "off") != 0, 0};
        if (step.connected) step.buttons = static_cast<unsigned>(std::strtoul(state, nullptr, 16));
        steps.push_back(step);
    }
    std::fclose(file);
}

void Announce(size_t index) {
    char text[64];
    if (steps[index].connected)
        std::snprintf(text, sizeof text, "xinput: step %zu buttons=%04x", index + 1, steps[index].buttons);
    else
        std::snprintf(text, sizeof text, "xinput: step %zu off", index + 1);
    Print(text);
}

DWORD ReadState(DWORD userIndex, State* state) {
    if (!loaded) LoadScript();
    if (userIndex != 0 || steps.empty()) return kErrorDeviceNotConnected;
    if (readsInStep == 0 && at == 0) Announce(0);
    if (readsInStep >= steps[at].reads && at + 1 < steps.size()) {
        ++at;
        readsInStep = 0;
        ++packet;
        Announce(at);
    }
    ++readsInStep;
    const Step& step = steps[at];
    if (!step.connected) return kErrorDeviceNotConnected;
    if (state == nullptr) return ERROR_BAD_ARGUMENTS;
    std::memset(state, 0, sizeof *state);
    state->dwPacketNumber = packet;
    state->Gamepad.wButtons = static_cast<WORD>(step.buttons & 0xFFFF);
    state->Gamepad.bLeftTrigger = (step.buttons & kLeftTriggerBit) ? 255 : 0;
    state->Gamepad.bRightTrigger = (step.buttons & kRightTriggerBit) ? 255 : 0;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI XInputGetState(DWORD userIndex, State* state) {
    AcquireSRWLockExclusive(&lock);
    const DWORD result = ReadState(userIndex, state);
    ReleaseSRWLockExclusive(&lock);
    return result;
}
