/*
 * Carries UTF-8 paths across the os seam: a path is turned into UTF-16 for the call, and a name
 * that comes back is turned into UTF-8 again. Both directions go through single code points, read
 * by NextCodePoint or joined from surrogate pairs in Utf8, then written by the two append helpers.
 * Nothing is kept between calls, and failures show only in the return values.
 */
#include "os/Paths.h"

#include "os/os.h"

namespace qm {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// c must be at most U+10FFFF. U+00E9 takes two bytes: 0xC0 | 3 and 0x80 | 0x29, so C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // What is left fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, which gives D83D
        // and DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// The code point starting at text[i], advancing i past it; kReplacement for
// a sequence that is cut, overlong, a surrogate or beyond U+10FFFF (one byte
// consumed, so the rest is read afresh).
char32_t NextCodePoint(const std::string& text, size_t& i) {
    // A signed char would make bytes from 0x80 up negative and break the comparisons below.
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = 0;
    char32_t c = 0;
    // The smallest value that needs this length: C0 AF decodes to 0x2F, under 0x80, and is refused
    // as overlong.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07, least = 0x10000;
    // Length 0 is a stray continuation byte or a lead from F8 up.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return c;
}

std::u16string Utf16Mode(const char* mode) {
    std::u16string wide;
    for (; *mode; ++mode) wide += static_cast<char16_t>(static_cast<unsigned char>(*mode));
    return wide;
}

}  // namespace

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    // Ends because NextCodePoint moves i on by at least one, even at a bad byte.
    for (size_t i = 0; i < text.size();) AppendUtf16(out, NextCodePoint(text, i));
    return out;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, U+1F600. The extra step of i keeps
            // the low half from being read again as unpaired.
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string ModulePath(void* module, size_t bufferChars) { return Utf8(os::ModuleFileName(module, bufferChars)); }

std::string FullPath(const std::string& path) {
    if (path.empty()) return path;
    const std::u16string full = os::FullPathName(Utf16(path));
    return full.empty() ? path : Utf8(full);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::FILE* OpenPath(const std::string& path, const char* mode) {
    const std::u16string wideMode = Utf16Mode(mode);
    return os::OpenFile(Utf16(path), wideMode.c_str());
}

bool PathExists(const std::string& path) { return os::FileAttributes(Utf16(path)) != os::kInvalidFileAttributes; }

bool IsFolder(const std::string& path) {
    const uint32_t attributes = os::FileAttributes(Utf16(path));
    // The failure value has all bits set, the directory bit too, so it must be ruled out first.
    return attributes != os::kInvalidFileAttributes && (attributes & os::kFileAttributeDirectory) != 0;
}

bool RemovePath(const std::string& path) { return os::RemoveFile(Utf16(path)); }

bool RenamePath(const std::string& from, const std::string& to) { return os::RenameFile(Utf16(from), Utf16(to)); }

}  // namespace qm
