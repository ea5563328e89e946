// host.exe: the simulated game. It loads Quillmoor.dll as a mod loader does,
// runs its camera for a number of frames and reports what happened, one line
// per observation. README.md documents the switches and every line.

#include <windows.h>
// psapi.h and shellapi.h need the types of windows.h first.
#include <psapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Game.h"
#include "GameWindow.h"
#include "MessageBoxWatcher.h"
#include "OtherMod.h"
#include "Output.h"
#include "Patches.h"

namespace {

// A move on a hooked function, made just before the given frame.
struct FrameAction {
    enum Kind { kRestore, kRepatch, kFreeRelay } kind;
    std::string label;
    int frame;
};

struct Options {
    unsigned runMs = 0;    // --run-ms N: stay alive at least this long after the load
    bool pressOk = false;  // --press-ok: answer the module's message boxes
    game::FrameOptions frames;
    bool waitHooks = false;
    bool otherMod = false;
    bool window = false;   // --window: show the game's window in front
    int otherModLeave = -1;  // --othermod-leave N: before frame N the other mod leaves
    int otherModAfter = -1;  // --othermod-after N: before frame N the other mod is loaded, after the module
    int exitEarlyMs = -1;
    int exitFromThreadMs = -1;  // --exit-from-thread-ms N: a second thread ends the process N ms after the load
    int memoryEvery = 0;  // --memory-every N: the process's private bytes every N frames
    std::string mod = "Quillmoor.dll";  // --mod PATH: the module to load, as a loader names it
    std::vector<std::string> alsoMods;  // --also-mod PATH: loaded after it, as a second loader would
    std::string pluginDir;  // --plugin-dir DIR: current while the modules load, as ASI loaders make it
    std::string log = "Quillmoor.log";  // --log PATH: the log --wait-hooks reads
    std::vector<std::string> scramble, refuse;
    std::vector<FrameAction> actions;
};

bool Number(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

bool KnownLabel(const std::string& label) { return patches::Find(label) != nullptr; }

// "Label" or "Label:frame"; without a frame, the middle of the run.
bool ParseAction(FrameAction::Kind kind, const std::string& text, Options& options) {
    FrameAction action{kind, text, -1};
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        long frame;
        action.label = text.substr(0, colon);
        if (!Number(text.c_str() + colon + 1, frame)) return false;
        action.frame = static_cast<int>(frame);
    }
    if (!KnownLabel(action.label)) return false;
    options.actions.push_back(action);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        bool ok = true;
        if (arg == "--press-ok") {
            options.pressOk = true;
        } else if (arg == "--wait-hooks") {
            options.waitHooks = true;
        } else if (arg == "--othermod") {
            options.otherMod = true;
        } else if (arg == "--window") {
            options.window = true;
        } else if (arg == "--othermod-far") {
            options.otherMod = true;
            SetEnvironmentVariableA("OTHERMOD_FAR", "1");
        } else if (arg == "--othermod-leave" && (ok = Number(value, n))) {
            options.otherModLeave = static_cast<int>(n), ++i;
        } else if (arg == "--othermod-after" && (ok = Number(value, n))) {
            options.otherModAfter = static_cast<int>(n), ++i;
        } else if (!value) {
            ok = false;
        } else if (arg == "--run-ms" && (ok = Number(value, n))) {
            options.runMs = static_cast<unsigned>(n), ++i;
        } else if (arg == "--frames" && (ok = Number(value, n))) {
            options.frames.frames = static_cast<int>(n), ++i;
        } else if (arg == "--frame-ms" && (ok = Number(value, n))) {
            options.frames.frameMs = static_cast<int>(n), ++i;
        } else if (arg == "--phase-frames" && (ok = Number(value, n))) {
            options.frames.phaseFrames = static_cast<int>(n), ++i;
        } else if (arg == "--frame-time") {
            char* end = nullptr;
            options.frames.frameTime = std::strtof(value, &end);
            ok = end != value && *end == '\0';
            ++i;
        } else if (arg == "--print-every" && (ok = Number(value, n) && n > 0)) {
            options.frames.printEvery = static_cast<int>(n), ++i;
        } else if (arg == "--memory-every" && (ok = Number(value, n) && n > 0)) {
            options.memoryEvery = static_cast<int>(n), ++i;
        } else if (arg == "--exit-early-ms" && (ok = Number(value, n))) {
            options.exitEarlyMs = static_cast<int>(n), ++i;
        } else if (arg == "--mod") {
            options.mod = value, ++i;
        } else if (arg == "--also-mod") {
            options.alsoMods.push_back(value), ++i;
        } else if (arg == "--plugin-dir") {
            options.pluginDir = value, ++i;
        } else if (arg == "--log") {
            options.log = value, ++i;
        } else if (arg == "--exit-from-thread-ms" && (ok = Number(value, n))) {
            options.exitFromThreadMs = static_cast<int>(n), ++i;
        } else if (arg == "--scramble") {
            ok = std::string(value) == "all" || KnownLabel(value);
            options.scramble.push_back(value), ++i;
        } else if (arg == "--refuse") {
            ok = KnownLabel(value);
            options.refuse.push_back(value), ++i;
        } else if (arg == "--restore") {
            ok = ParseAction(FrameAction::kRestore, value, options), ++i;
        } else if (arg == "--repatch") {
            ok = ParseAction(FrameAction::kRepatch, value, options), ++i;
        } else if (arg == "--free-relay") {
            ok = ParseAction(FrameAction::kFreeRelay, value, options), ++i;
        } else {
            ok = false;
        }
        if (!ok) {
            Say("usage: bad argument %s%s%s", arg.c_str(), value ? " " : "", value ? value : "");
            return false;
        }
    }
    for (auto& action : options.actions)
        if (action.frame < 0) action.frame = options.frames.frames / 2;
    return true;
}

void ReportFunctions() {
    const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    for (const auto& f : patches::Functions()) {
        const auto at = reinterpret_cast<uintptr_t>(f.entry);
        Say("function %s entry=0x%llx rva=0x%llx bytes=%s signature=0x%llx", f.label,
            static_cast<unsigned long long>(at), static_cast<unsigned long long>(at - base),
            patches::Hex(f.entry, 5).c_str(), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(f.signature)));
    }
}

// Changes made before the module loads, so its scan sees them.
bool PrepareCode(const Options& options) {
    bool ok = true;
    for (const auto& label : options.scramble) {
        for (const auto& f : patches::Functions()) {
            if (label != "all" && label != f.label) continue;
            bool done = patches::Scramble(f);
            Say("scramble %s %s", f.label, done ? "ok" : "failed");
            ok = ok && done;
        }
    }
    for (const auto& label : options.refuse) {
        const auto* f = patches::Find(label);
        bool done = patches::Refuse(*f);
        Say("refuse %s %s bytes=%s", f->label, done ? "ok" : "failed", patches::Hex(f->entry, 5).c_str());
        ok = ok && done;
    }
    Say("signatures: %s", patches::SignatureCounts().c_str());
    return ok;
}

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(wide.empty() ? 0 : wide.size() - 1);
    return wide;
}

std::string Utf8(const wchar_t* wide) {
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(utf8.empty() ? 0 : utf8.size() - 1);
    return utf8;
}

// As a mod loader does: by name, from the usual library search, through the
// wide call, so a folder named in any script is reached.
bool LoadModule(const std::string& path) {
    Say("loading: local=%s acp=%u", LocalTimeText().c_str(), GetACP());
    HMODULE module = LoadLibraryW(Wide(path).c_str());
    if (!module) {
        Say("load: failed %lu", GetLastError());
        return false;
    }
    Say("load: ok");
    Say("loaded: local=%s", LocalTimeText().c_str());
    return true;
}

// The installation task logs one line per hook, created or not; the fifth
// means it is done. Each created hook is switched on just after its line,
// so its target is also watched until it holds the patch's jump.
struct HookLines {
    int count = 0;
    bool summary = false;  // the line that follows the fifth
    std::vector<const uint8_t*> targets;
};

HookLines ReadHookLines(const std::string& log) {
    HookLines lines;
    FILE* f = _wfopen(Wide(log).c_str(), L"rb");
    if (!f) return lines;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        if (const char* created = std::strstr(line, "] Created hook: ")) {
            ++lines.count;
            // "Created hook: <name> <address> (base+...)"
            const char* name = created + std::strlen("] Created hook: ");
            const char* address = std::strchr(name, ' ');
            if (address)
                lines.targets.push_back(
                    reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(std::strtoull(address + 1, nullptr, 16))));
        } else if (std::strstr(line, "] Cannot create hook: ")) {
            ++lines.count;
        } else if (std::strstr(line, "] Hooks active: ")) {
            lines.summary = true;
        }
    }
    std::fclose(f);
    return lines;
}

bool Patched(const uint8_t* target) {
    MEMORY_BASIC_INFORMATION info;
    const DWORD readable = PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_READONLY | PAGE_READWRITE;
    return VirtualQuery(target, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
           (info.Protect & readable) && !(info.Protect & PAGE_GUARD) && *target == 0xE9;
}

void WaitForHooks(const std::string& log) {
    const ULONGLONG start = GetTickCount64();
    auto waiting = [start] { return GetTickCount64() - start < 10000; };
    HookLines lines;
    while (((lines = ReadHookLines(log)).count < 5 || !lines.summary) && waiting()) Sleep(20);
    for (const uint8_t* target : lines.targets)
        while (!Patched(target) && waiting()) Sleep(5);
    if (lines.count >= 5 && waiting()) {
        Say("hooks: done after %llu ms", static_cast<unsigned long long>(GetTickCount64() - start));
    } else {
        Say("hooks: timeout with %d lines", lines.count);
    }
}

// What a leak would grow: the process's committed private memory.
void ReportMemory(int frame) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters))
        Say("memory frame=%d private=%llu pagefile=%llu workingset=%llu", frame,
            static_cast<unsigned long long>(counters.PrivateUsage),
            static_cast<unsigned long long>(counters.PagefileUsage),
            static_cast<unsigned long long>(counters.WorkingSetSize));
    else
        Say("memory frame=%d failed %lu", frame, GetLastError());
}

void Act(const FrameAction& action, int frame) {
    const auto* f = patches::Find(action.label);
    std::string was = patches::Hex(f->entry, 5);
    static const char* const kNames[] = {"restore", "repatch", "freerelay"};
    bool done = action.kind == FrameAction::kRestore  ? patches::Restore(*f)
                : action.kind == FrameAction::kRepatch ? patches::Repatch(*f)
                                                       : patches::RepatchAndFree(*f);
    Say("%s %s frame=%d %s was=%s now=%s", kNames[action.kind], f->label,
        frame, done ? "ok" : "failed", was.c_str(), patches::Hex(f->entry, 5).c_str());
    // The function leads into freed memory now: no frame may call it until
    // the module's watchdog (a pass a second) has put its own hook back.
    if (action.kind == FrameAction::kFreeRelay) Sleep(3000);
}

// As a game that quits from a thread of its own: ExitProcess ends the frame
// loop wherever it is, inside a hooked function or not, then detaches the
// libraries.
DWORD WINAPI ExitFromThread(LPVOID ms) {
    Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(ms)));
    Say("exit: 0 from a second thread");
    ExitProcess(0);
}

}  // namespace

// The modules, as an ASI loader loads its plugins: with the plugin folder
// made current for the loads, and the game's folder current again after.
void LoadModules(const Options& options) {
    std::vector<wchar_t> gameDir(GetCurrentDirectoryW(0, nullptr) + 1);
    GetCurrentDirectoryW(static_cast<DWORD>(gameDir.size()), gameDir.data());
    if (!options.pluginDir.empty() && !SetCurrentDirectoryW(Wide(options.pluginDir).c_str()))
        Say("plugin-dir: failed %lu", GetLastError());
    LoadModule(options.mod);
    for (const auto& mod : options.alsoMods) LoadModule(mod);
    if (!options.pluginDir.empty()) SetCurrentDirectoryW(gameDir.data());
}

int main(int, char**) {
    // The arguments as UTF-8 from the wide command line: paths in any script.
    int argc = 0;
    wchar_t** wideArgv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(wideArgv[i]));
    LocalFree(wideArgv);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    Options options;
    if (!ParseOptions(argc, argv.data(), options)) return 2;
    if (options.pressOk) StartMessageBoxWatcher();
    if (options.window) ShowGameWindow("Quillmoor host");
    patches::SaveOriginals();
    ReportFunctions();
    if (!PrepareCode(options)) return 3;
    if (options.otherMod && !othermod::Load()) return 4;

    LoadModules(options);
    const ULONGLONG loaded = GetTickCount64();
    if (options.exitEarlyMs >= 0) {
        // Ends the process while the module's tasks are still waiting.
        Sleep(static_cast<DWORD>(options.exitEarlyMs));
        Say("exit: 0");
        return 0;
    }
    if (options.waitHooks) WaitForHooks(options.log);
    if (options.exitFromThreadMs >= 0) {
        HANDLE thread = CreateThread(nullptr, 0, ExitFromThread,
                                     reinterpret_cast<LPVOID>(static_cast<uintptr_t>(options.exitFromThreadMs)), 0,
                                     nullptr);
        if (thread) CloseHandle(thread);
    }

    options.frames.beforeFrame = [&options](int frame) {
        if (options.memoryEvery > 0 && frame % options.memoryEvery == 0) ReportMemory(frame);
        for (const auto& action : options.actions)
            if (action.frame == frame) Act(action, frame);
        if (options.otherMod && frame == options.otherModLeave) othermod::Leave(frame);
        if (frame == options.otherModAfter) othermod::Load();
    };
    if (options.otherMod || options.otherModAfter >= 0) options.frames.frameSuffix = othermod::Counters;
    game::RunFrames(options.frames);

    const ULONGLONG elapsed = GetTickCount64() - loaded;
    if (elapsed < options.runMs) Sleep(static_cast<DWORD>(options.runMs - elapsed));
    Say("exit: 0");
    return 0;
}
