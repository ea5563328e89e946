// ParsePattern over any text, then the parsed pattern searched in a buffer
// with every vector pass, alone and in a set beside the pattern without its
// first element, against a plain position-by-position comparison.
//
// Input: the signature text, a 0x00 byte, then the buffer's bytes. The
// pattern is also planted into the buffer at a few places the input picks,
// so that matches (and near misses at the edges) are common.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "scan/Pattern.h"
#include "scan/PatternSearcher.h"
#include "scan/PatternSet.h"

namespace qm {

namespace {

constexpr size_t kMaxText = 1024;
constexpr size_t kMaxBuffer = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What each pair of the text must give, derived without the parser's code:
// -1 for a wildcard, -2 for a pair that is not two hex digits.
std::vector<int> ExpectedPairs(const std::string& text) {
    std::string s;
    for (char c : text)
        if (!IsBlank(c)) s.push_back(c);
    std::vector<int> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        if (s[i] == '?' || s[i + 1] == '?')
            out.push_back(-1);
        else if (HexValue(s[i]) >= 0 && HexValue(s[i + 1]) >= 0)
            out.push_back(HexValue(s[i]) * 16 + HexValue(s[i + 1]));
        else
            out.push_back(-2);
    }
    return out;
}

std::vector<uintptr_t> Reference(const std::vector<PatternByte>& pattern, const uint8_t* begin, size_t size) {
    std::vector<uintptr_t> out;
    if (pattern.empty() || size < pattern.size()) return out;
    for (size_t q = 0; q + pattern.size() <= size; ++q) {
        size_t i = 0;
        while (i < pattern.size() && MatchesByte(begin[q + i], pattern[i])) ++i;
        if (i == pattern.size()) out.push_back(reinterpret_cast<uintptr_t>(begin + q));
    }
    return out;
}

void CheckSearch(const std::vector<PatternByte>& pattern, const uint8_t* begin, size_t size) {
    const auto expected = Reference(pattern, begin, size);
    for (auto kernel : {PatternSearcher::Kernel::Sse2, PatternSearcher::Kernel::Avx2, PatternSearcher::Kernel::Avx512,
                        PatternSearcher::Kernel::Best}) {
        const PatternSearcher searcher(pattern, kernel);
        if (searcher.Length() != pattern.size()) std::abort();
        std::vector<uintptr_t> found;
        searcher.Scan(begin, size, found);
        if (found != expected) std::abort();
    }
    const std::vector<PatternByte> rest(pattern.begin() + (pattern.empty() ? 0 : 1), pattern.end());
    const auto expectedRest = Reference(rest, begin, size);
    for (auto kernel : {PatternSearcher::Kernel::Sse2, PatternSearcher::Kernel::Avx2, PatternSearcher::Kernel::Avx512,
                        PatternSearcher::Kernel::Best}) {
        const PatternSet set({pattern, rest}, kernel);
        std::vector<std::vector<uintptr_t>> found(2);
        set.Scan(begin, size, 3, found);
        if (found[0] != expected || found[1] != expectedRest) std::abort();
    }
}

}  // namespace

}  // namespace qm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    fuzz::Input in(data, size);
    std::string text;
    while (in.Left() > 0 && text.size() < kMaxText) {
        const char c = in.Take<char>();
        if (c == '\0') break;
        text.push_back(c);
    }

    const std::vector<PatternByte> pattern = ParsePattern(text);
    const std::vector<int> pairs = ExpectedPairs(text);
    if (pattern.size() != pairs.size()) std::abort();
    size_t invalid = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const PatternByte e = pattern[i];
        if (e >= 0x100 && e != kWildcard) std::abort();
        if (pairs[i] == -1 && e != kWildcard) std::abort();
        if (pairs[i] >= 0 && e != pairs[i]) std::abort();
        // Whatever a malformed pair reads as, it is one fixed byte.
        if (pairs[i] == -2) {
            if (e >= 0x100) std::abort();
            ++invalid;
        }
    }
    if (InvalidPairs(text).size() != invalid) std::abort();

    // The buffer: planting positions first, then its own bytes.
    const uint8_t plants = in.Take<uint8_t>() % 4;
    uint16_t at[4] = {};
    for (uint8_t i = 0; i < plants; ++i) at[i] = in.Take<uint16_t>();
    std::string bytes = in.Bytes(kMaxBuffer);
    if (!pattern.empty() && bytes.size() >= pattern.size()) {
        for (uint8_t i = 0; i < plants; ++i) {
            const size_t start = at[i] % (bytes.size() - pattern.size() + 1);
            for (size_t k = 0; k < pattern.size(); ++k)
                if (pattern[k] < 0x100) bytes[start + k] = static_cast<char>(pattern[k]);
        }
    }
    // Exactly the buffer's bytes on the heap, so a read past either end shows.
    const size_t n = bytes.size();
    auto* buffer = new uint8_t[n == 0 ? 1 : n];
    std::copy(bytes.begin(), bytes.end(), buffer);
    CheckSearch(pattern, buffer, n);
    if (n > 2) CheckSearch(pattern, buffer + 1, n - 2);
    delete[] buffer;
    return 0;
}
