#pragma once
// host.exe speaks one line per observation on stdout, which the end-to-end
// tests read from a file: each line is flushed whole, whichever thread says it.

#include <string>

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf into a string, for building a line piece by piece.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "2026-12-22 14:27:52.123": local time to the millisecond, the clock and
// shape of the module's log prefix, so the two can be compared.
std::string LocalTimeText();
