#pragma once
// The scan benchmarks' haystack: real x86-64 code (Wine's DLL code sections,
// repeated to the size asked for) with each built-in signature planted once
// in the last MiB. Built once and cached as a file in the build tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/Pattern.h"

namespace qm {

namespace bench {

struct Signature {
    const char* label;
    std::vector<PatternByte> pattern;
    size_t plantedAt;  // offset in the haystack
};

struct Haystack {
    std::vector<uint8_t> bytes;
    std::vector<Signature> signatures;  // in hook order
    std::string error;                  // empty when the haystack is usable
};

// Loads cachePath if it holds this haystack, else builds it from the code
// under codeDir and writes the cache.
Haystack LoadHaystack(const std::string& cachePath, size_t size, const std::string& codeDir);

}  // namespace bench

}  // namespace qm
