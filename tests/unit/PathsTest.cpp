#include <gtest/gtest.h>

#include <string>

#include "os/Paths.h"

namespace qm {

namespace {

struct Conversion {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const Conversion& c, std::ostream* out) { *out << c.name; }

// Both ways for text that is well formed.
const Conversion kRoundTrips[] = {
    {"Ascii", "C:\\Games\\Host\\Quillmoor.dll", u"C:\\Games\\Host\\Quillmoor.dll"},
    {"Latin", "C:\\Spiele\\Mods für Öl\\é", u"C:\\Spiele\\Mods für Öl\\é"},
    {"Cyrillic", "D:\\Игры\\моды", u"D:\\Игры\\моды"},
    {"Japanese", "C:\\ゲーム\\模组\\Quillmoor.dll", u"C:\\ゲーム\\模组\\Quillmoor.dll"},
    {"BeyondTheBasicPlane", "x\U0001F3AEy", u"x\U0001F3AEy"},
    {"Empty", "", u""},
};

class PathsRoundTrip : public testing::TestWithParam<Conversion> {};

TEST_P(PathsRoundTrip, Utf8AndUtf16AgreeBothWays) {
    EXPECT_EQ(Utf16(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(Utf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathsRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// What is no UTF-8 (bytes of an ANSI code page, cut or overlong sequences,
// encoded surrogates) becomes U+FFFD one byte at a time: never dropped, and
// the text after it is read as it is.
TEST(Paths, MalformedUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"caf\xE9!", u"caf\uFFFD!"},
        {"\xC3", u"\uFFFD"},
        {"a\xE6\xA8", u"a\uFFFD\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
    };
    for (const auto& [utf8, utf16] : cases) EXPECT_EQ(Utf16(utf8), utf16) << testing::PrintToString(utf8);
}

TEST(Paths, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf8(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Paths, DirectoryIsTheTextBeforeTheLastBackslash) {
    EXPECT_EQ(DirectoryOf("C:\\Games\\模组\\Quillmoor.ini"), "C:\\Games\\模组");
    EXPECT_EQ(DirectoryOf("Quillmoor.ini"), "Quillmoor.ini");
    EXPECT_EQ(DirectoryOf("C:\\Quillmoor.ini"), "C:");
}

}  // namespace

}  // namespace qm
