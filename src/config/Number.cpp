#include "config/Number.h"

#include <charconv>
#include <limits>
#include <cmath>
#include <system_error>

namespace qm {

namespace {

// isspace in the C locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "0x" counts as a hex prefix only with a hex digit after it, before or after
// the point; otherwise the number is the "0" alone, as for strtof.
bool HexDigitsFollow(const char* p, const char* end) {
    if (p != end && IsHexDigit(*p)) return true;
    return end - p >= 2 && p[0] == '.' && IsHexDigit(p[1]);
}

// Whether the number in [begin, end) has an exponent with a minus sign.
bool NegativeExponent(const char* begin, const char* end, std::chars_format format) {
    const char mark = format == std::chars_format::hex ? 'p' : 'e';
    for (const char* c = begin; c + 1 < end; ++c)
        if ((*c == mark || *c == mark - ('a' - 'A')) && c[1] == '-') return true;
    return false;
}

NumberRead OutOfRange(bool negative, float& value) {
    value = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return NumberRead::OutOfRange;
}

}  // namespace

NumberRead ReadNumber(const std::string& text, float& value, size_t* length) {
    const char* p = text.c_str();
    const char* const end = p + text.size();
    while (p != end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // from_chars takes a minus sign of its own, but strtof only one sign.
    if (p == end || *p == '+' || *p == '-') return NumberRead::None;

    // from_chars is locale-independent by definition; it knows no "0x" and
    // no "+", which are handled here.
    std::chars_format format = std::chars_format::general;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigitsFollow(p + 2, end)) {
        format = std::chars_format::hex;
        p += 2;
    }
    float parsed = 0.0f;
    const auto [stop, error] = std::from_chars(p, end, parsed, format);
    if (error == std::errc::invalid_argument) return NumberRead::None;
    if (length != nullptr) *length = static_cast<size_t>(stop - text.c_str());
    if (error == std::errc::result_out_of_range) {
        // Too large, or too small: a double tells which, and gives the zero
        // or tiny float strtof would for the latter.
        double wide = 0.0;
        const auto [wideStop, wideError] = std::from_chars(p, end, wide, format);
        if (wideError == std::errc()) {
            parsed = static_cast<float>(wide);
            if (std::isinf(parsed)) return OutOfRange(negative, value);
        } else if (NegativeExponent(p, wideStop, format)) {
            parsed = 0.0f;  // beyond a double's small end too
        } else {
            return OutOfRange(negative, value);
        }
    }
    value = negative ? -parsed : parsed;
    return NumberRead::Number;
}

}  // namespace qm
