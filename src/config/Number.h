#pragma once
// A settings value read as a number the way strtof reads it in the C locale,
// whatever locale another module in the process has switched to.

#include <cstddef>
#include <string>

namespace qm {

enum class NumberRead {
    // The text does not start with a number.
    None,
    // value holds it; an infinity or a NaN when the text spells one.
    Number,
    // A number too large for a float; value holds the infinity of its sign,
    // as strtof gives.
    OutOfRange,
};

// Skips leading blanks, reads the longest leading part that forms a number
// (decimal with an optional exponent; "0x" hex with an optional "p" exponent;
// "inf", "infinity", "nan", "nan(...)" in any case; each with an optional
// sign) and ignores whatever follows. The decimal point is always ".". A
// number too small for a float reads as the zero or tiny value strtof gives.
// length, when given and a number was read, receives how many characters it
// took, leading blanks included.
NumberRead ReadNumber(const std::string& text, float& value, size_t* length = nullptr);

}  // namespace qm
