/*
 * Builds a large buffer of real code with known patterns at known offsets, or reads it back from a
 * cache file. LoadHaystack first works out the patterns and offsets, which the cache does not
 * hold, then tries the cache. On a miss it tiles the code over the buffer, and only then plants
 * the patterns, since tiling would overwrite them. The seed is fixed, so the same code gives the
 * same bytes.
 */
#include "Haystack.h"

#include <algorithm>
#include <cstdio>

#include "PeCode.h"
#include "camera/HostCamera.h"

namespace qm {

namespace bench {

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::vector<Signature> Signatures(size_t size) {
    const host::Signature all[] = {host::kScalarInterp, host::kGetInterpResult, host::kPivotOffset,
                                   host::kPivotPosInterp, host::kCameraTick};
    std::vector<Signature> out;
    // Spread over the last MiB, away from each other and from the very end.
    size_t at = size - kMiB + 4099;
    // Five steps of 204877 bytes starting at 4099 put the last pattern at 823607 within the final
    // MiB.
    for (const auto& s : all) {
        out.push_back({s.label, ParsePattern(s.pattern), at});
        at += 200 * 1024 + 77;
    }
    return out;
}

void Plant(std::vector<uint8_t>& bytes, const Signature& s, uint32_t& seed) {
    for (size_t i = 0; i < s.pattern.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The high byte marks the free bits: 0x0048 always gives 0x48, 0xFF00 a random byte.
        const uint8_t mask = static_cast<uint8_t>(s.pattern[i] >> 8);
        bytes[s.plantedAt + i] = static_cast<uint8_t>((s.pattern[i] & ~mask & 0xFF) | ((seed >> 24) & mask));
    }
}

bool ReadCache(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    // The length must match exactly; the extra read rejects longer files.
    const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

void WriteCache(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Written aside and renamed, so an interrupted write is not taken for a cache.
    const std::string partial = path + ".partial";
    FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr) return;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) == 0 && ok) std::rename(partial.c_str(), path.c_str());
    else std::remove(partial.c_str());
}

}  // namespace

Haystack LoadHaystack(const std::string& cachePath, size_t size, const std::string& codeDir) {
    Haystack h;
    if (size < 2 * kMiB) {
        h.error = "haystack too small";
        return h;
    }
    h.signatures = Signatures(size);
    h.bytes.resize(size);
    if (ReadCache(cachePath, h.bytes)) return h;

    const std::vector<uint8_t> code = CodeOfDirectory(codeDir);
    if (code.empty()) {
        h.error = "no x86-64 code sections under " + codeDir;
        h.bytes.clear();
        return h;
    }
    // Wine's code is smaller than a big game's: it is repeated, whole images
    // at a time, and the last copy is cut short.
    for (size_t at = 0; at < size; at += code.size())
        std::copy_n(code.begin(), std::min(code.size(), size - at), h.bytes.begin() + at);
    uint32_t seed = 12345;
    for (const auto& s : h.signatures) Plant(h.bytes, s, seed);
    WriteCache(cachePath, h.bytes);
    return h;
}

}  // namespace bench

}  // namespace qm
