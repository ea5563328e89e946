#include "MessageBoxWatcher.h"

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "Output.h"

namespace {

constexpr char kCaption[] = "Quillmoor";

struct Contents {
    std::string text;
    std::vector<std::string> buttons;
    HWND ok = nullptr;
};

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
    auto& contents = *reinterpret_cast<Contents*>(param);
    // Unused buttons of the dialog template are hidden, not removed.
    if (!IsWindowVisible(child)) return TRUE;
    std::string cls = ClassOf(child);
    if (lstrcmpiA(cls.c_str(), "Button") == 0) {
        contents.buttons.push_back(TextOf(child));
        if (GetDlgCtrlID(child) == IDOK) contents.ok = child;
    } else if (lstrcmpiA(cls.c_str(), "Static") == 0) {
        std::string text = TextOf(child);
        if (!text.empty()) contents.text += text;  // the icon is a static without text
    }
    return TRUE;
}

struct Found {
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    if (ClassOf(window) == "#32770" && TextOf(window) == kCaption)
        reinterpret_cast<Found*>(param)->windows.push_back(window);
    return TRUE;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out;
}

void Report(HWND box) {
    Contents contents;
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&contents));
    Say("messagebox: caption=\"%s\" text=\"%s\" buttons=%s", TextOf(box).c_str(), contents.text.c_str(),
        Join(contents.buttons).c_str());
    if (contents.ok) SendMessageA(contents.ok, BM_CLICK, 0, 0);
    // A click can be lost on a window that is not active; the command itself
    // is what the OK button would send.
    for (int i = 0; i < 20 && IsWindow(box); ++i) Sleep(50);
    if (IsWindow(box)) PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(contents.ok));
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    Say(IsWindow(box) ? "messagebox: still open" : "messagebox: closed");
}

struct WatcherStart {
    HANDLE running;
    unsigned searchMs;
};

// The first window calls of a thread may load libraries (the display driver,
// the input method). Done here, before the load, they do not wait for the
// loader lock that the module's entry holds while its box is open.
void WarmUp() {
    HWND probe = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (probe) DestroyWindow(probe);
    Found found;
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&found));
}

DWORD WINAPI Watch(void* param) {
    auto start = *static_cast<WatcherStart*>(param);
    WarmUp();
    SetEvent(start.running);
    std::set<HWND> seen;
    DWORD begin = GetTickCount();
    bool reportedNone = false;
    for (;;) {
        Found found;
        EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&found));
        for (HWND box : found.windows) {
            if (seen.insert(box).second) Report(box);
        }
        if (seen.empty() && !reportedNone && GetTickCount() - begin > start.searchMs) {
            Say("messagebox: none");
            reportedNone = true;
        }
        Sleep(50);
    }
}

}  // namespace

void StartMessageBoxWatcher(unsigned searchMs) {
    static WatcherStart start;
    start = {CreateEventA(nullptr, TRUE, FALSE, nullptr), searchMs};
    HANDLE thread = CreateThread(nullptr, 0, Watch, &start, 0, nullptr);
    if (!thread) {
        Say("messagebox: watcher failed %lu", GetLastError());
        return;
    }
    WaitForSingleObject(start.running, INFINITE);
    CloseHandle(thread);
}
