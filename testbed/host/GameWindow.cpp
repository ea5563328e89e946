/*
 * ShowGameWindow starts a thread that creates the window, tries to bring it to the front and then
 * pumps its messages, since Windows delivers a window's messages to the thread that created it.
 * Caller and thread share one static Start, and the caller waits on its event until the thread has
 * reported success or failure. Key presses then travel from the message loop to WindowProc and out
 * through Say.
 */
#include "GameWindow.h"

#include <windows.h>

#include "Output.h"

namespace {

struct Start {
    const char* title;
    HANDLE ready;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Keys pressed together with Alt arrive as WM_SYSKEYDOWN. Returning 0 keeps them from the
    // default handling, so Alt+F4 does not close the window.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        // Only a fresh press, not the repeats of a held key.
        if (!(lParam & (1 << 30))) Say("window: key down vk=0x%02x", static_cast<unsigned>(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI RunWindow(LPVOID parameter) {
    auto* start = static_cast<Start*>(parameter);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QuillmoorHostGame";
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, start->title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        Say("window: failed %lu", GetLastError());
        SetEvent(start->ready);
        return 1;
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);
    MSG message;
    // Let the window come up before saying where it stands.
    for (int i = 0; i < 50 && GetForegroundWindow() != window; ++i) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        // Fifty turns of 20 ms give up after about a second; the window is then reported with
        // foreground=no.
        Sleep(20);
    }
    Say("window: shown hwnd=0x%llx foreground=%s", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)),
        GetForegroundWindow() == window ? "yes" : "no");
    SetEvent(start->ready);
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

}  // namespace

void ShowGameWindow(const char* title) {
    // Static because the thread reads it through a pointer, possibly still after the ten-second
    // wait below has run out.
    static Start start;
    start = {title, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, RunWindow, &start, 0, nullptr);
    if (!thread) {
        Say("window: failed %lu", GetLastError());
        return;
    }
    CloseHandle(thread);
    WaitForSingleObject(start.ready, 10000);
}
