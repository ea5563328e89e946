/*
 * Pulls machine code out of PE images by walking their headers in memory, and joins the results
 * for a directory into one buffer. TextSection loads the whole file and returns an empty vector at
 * the first header that does not fit; CodeOfDirectory appends whatever it gets, so files of other
 * kinds add nothing.
 */
#include "PeCode.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>

namespace qm {

namespace bench {

namespace {

template <typename T>
bool ReadAt(const std::vector<uint8_t>& file, size_t at, T& out) {
    // Comparing at with the size first keeps the subtraction from wrapping, and no at + sizeof(T)
    // is formed that could overflow.
    if (at > file.size() || file.size() - at < sizeof(T)) return false;
    std::memcpy(&out, file.data() + at, sizeof(T));
    return true;
}

}  // namespace

std::vector<uint8_t> TextSection(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    uint16_t mz = 0;
    uint32_t peOffset = 0, signature = 0;
    if (!ReadAt(file, 0, mz) || mz != 0x5A4D || !ReadAt(file, 0x3C, peOffset)) return {};
    if (!ReadAt(file, peOffset, signature) || signature != 0x00004550) return {};
    uint16_t machine = 0, sections = 0, optionalSize = 0;
    if (!ReadAt(file, peOffset + 4, machine) || machine != 0x8664) return {};
    if (!ReadAt(file, peOffset + 6, sections) || !ReadAt(file, peOffset + 20, optionalSize)) return {};

    // The section table follows the 4-byte signature, the 20-byte file header and an optional
    // header of varying size.
    const size_t table = size_t{peOffset} + 24 + optionalSize;
    for (size_t i = 0; i < sections; ++i) {
        const size_t header = table + 40 * i;
        char name[8] = {};
        uint32_t virtualSize = 0, rawSize = 0, rawOffset = 0;
        if (header + 40 > file.size()) return {};
        std::memcpy(name, file.data() + header, sizeof name);
        // The check above covers the whole 40-byte header, so these reads cannot fail.
        ReadAt(file, header + 8, virtualSize);
        ReadAt(file, header + 16, rawSize);
        ReadAt(file, header + 20, rawOffset);
        // A name of eight characters has no terminator, hence the bounded compare.
        if (std::strncmp(name, ".text", sizeof name) != 0) continue;
        // Raw data is padded to the file alignment; the code ends at the
        // virtual size.
        size_t size = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
        if (rawOffset > file.size()) return {};
        // A truncated file gives what it has: with rawOffset 0x400, size 0x1000 and a 0x1200-byte
        // file, 0xE00 bytes remain.
        size = std::min<size_t>(size, file.size() - rawOffset);
        return {file.begin() + rawOffset, file.begin() + rawOffset + size};
    }
    return {};
}

std::vector<uint8_t> CodeOfDirectory(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting keeps the buffer's layout the same for the same files.
    std::sort(names.begin(), names.end());
    std::vector<uint8_t> code;
    for (const auto& name : names) {
        const auto text = TextSection(dir + "/" + name);
        code.insert(code.end(), text.begin(), text.end());
    }
    return code;
}

}  // namespace bench

}  // namespace qm
