#pragma once
// Real x86-64 code bytes for the benchmarks: the .text sections of the PE
// images under a directory (Wine's own x86_64-windows DLLs by default).

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

namespace bench {

inline constexpr const char* kWineCodeDir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// The .text bytes of one x86-64 PE file (its raw data, cut to the virtual
// size); empty when the file is not such an image.
std::vector<uint8_t> TextSection(const std::string& path);

// Every x86-64 image of dir, in name order, .text sections concatenated.
std::vector<uint8_t> CodeOfDirectory(const std::string& dir);

}  // namespace bench

}  // namespace qm
