#pragma once
// The game's window, for what depends on the game being in front: a real
// top-level window with its own message loop on a thread of its own, so the
// key presses the system delivers to it are taken in while the frames run.

// Shows the window titled title, brings it to the front and returns once it
// is there; prints "window: shown hwnd=0x... foreground=yes|no" (or
// "window: failed <GetLastError>"). Key presses it receives print
// "window: key down vk=0x.." as they come.
void ShowGameWindow(const char* title);
