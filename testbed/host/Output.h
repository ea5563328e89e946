#pragma once
// host.exe speaks one line per observation on stdout, which the end-to-end
// tests read from a file: each line is flushed whole, whichever thread says it.

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
