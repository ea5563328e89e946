#pragma once
// Plays the player in front of the screen: finds every message box captioned
// "Quillmoor", reports what the real window shows and presses OK. It runs on a
// thread of its own, so it works while the loader thread sits in the module's
// entry waiting for the box to close.

// Starts the watcher and returns once its thread runs (a thread that only
// starts later would wait for the loader lock the entry holds). It looks for
// boxes for the rest of the process; it prints "messagebox: none" when none
// has appeared within searchMs.
void StartMessageBoxWatcher(unsigned searchMs = 20000);
