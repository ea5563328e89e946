/*
 * Checks the x64 instruction decoder against hand-written machine code. Each row of one table
 * holds an encoding as hex text with the length, flags and displacement expected of it, or a
 * length of 0 when it must be refused. Two parameterised tests run over that table, once with
 * exactly the row's bytes and once with more code behind them. Two plain tests cover the rest:
 * where the displacement and immediate lie and which address they lead to, and whether whole runs
 * of instructions can be walked from one to the next. Hex text becomes bytes through Hex, and
 * Decode gets a pointer, the number of bytes it may read and an Instruction to fill.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "X64Decoder.h"

namespace qm {

namespace {

using namespace x64;

// One row of the table. A row with length 0 is only checked for being refused, so its flags and
// disp are placeholders.
struct Encoding {
    const char* name;
    const char* hex;
    // Prefixes count towards the length: the hinted branch 2E 74 02 is 3 bytes, not 2.
    int length;  // 0: must be refused
    // Compared for equality, so a surplus flag fails as much as a missing one. FF 15 must carry
    // exactly kCall, kIndirect and kRipRelative.
    uint32_t flags;
    // Sign-extended from its encoded width: 88 C2 FF FF reads as 0xFFFFC288, which is -0x3D78, and
    // the single byte FE as -2. It stays 0 where there is neither, even for MovabsMoffs, whose
    // 8-byte absolute address is not reported here.
    int32_t disp;  // branch offset or ModRM displacement
};

// Real encodings, most of them what compilers put in prologues and what the
// host's signature sites hold; the flags are what the relocator acts on.
const Encoding kEncodings[] = {
    {"PushRbp", "55", 1, kNone, 0},
    {"PushRbpRex", "40 55", 2, kNone, 0},
    {"PushR15", "41 57", 2, kNone, 0},
    {"MovRspDisp8Sib", "48 89 5C 24 08", 5, kNone, 8},
    {"SubRspImm8", "48 83 EC 28", 4, kNone, 0},
    {"SubRspImm32", "48 81 EC 00 01 00 00", 7, kNone, 0},
    {"LeaRbpSibDisp32", "48 8D AC 24 88 C2 FF FF", 8, kNone, -0x3D78},
    {"MovEaxImm32", "B8 78 3E 00 00", 5, kNone, 0},
    {"MovRaxImm64", "48 B8 88 77 66 55 44 33 22 11", 10, kNone, 0},
    {"MovAxImm16", "66 B8 34 12", 4, kNone, 0},
    {"SubRspRax", "48 2B E0", 3, kNone, 0},
    {"MovssLoadDisp8", "F3 0F 10 55 50", 5, kNone, 0x50},
    {"MovssStoreRexSib", "F3 44 0F 11 5C 24 28", 7, kNone, 0x28},
    {"MovzxDisp32", "44 0F B6 8F 78 08 00 00", 8, kNone, 0x878},
    {"MovapsRegReg", "41 0F 28 D2", 4, kNone, 0},
    {"LeaR9Disp32", "4C 8D 8D A0 11 00 00", 7, kNone, 0x11A0},
    {"MovapsLoad", "0F 28 00", 3, kNone, 0},
    {"MovdqaStore", "66 0F 7F 85 B0 12 00 00", 8, kNone, 0x12B0},
    {"MovapsStoreDisp8", "0F 29 5D 60", 4, kNone, 0x60},
    {"Xorps", "0F 57 C0", 3, kNone, 0},
    {"Pxor", "66 0F EF C0", 4, kNone, 0},
    {"SibIndexDisp32", "8B 84 88 00 01 00 00", 7, kNone, 0x100},
    {"SibNoBaseDisp32", "8B 04 8D 00 10 00 00", 7, kNone, 0x1000},
    {"R13Disp8", "41 8B 45 00", 4, kNone, 0},
    {"GsAbsolute", "65 48 8B 04 25 30 00 00 00", 9, kNone, 0x30},
    {"LockCmpxchg", "F0 0F B1 0A", 4, kNone, 0},
    {"TestRegReg", "85 C9", 2, kNone, 0},
    {"TestImm8", "F6 C1 01", 3, kNone, 0},
    {"TestImm32", "F7 C1 00 00 01 00", 6, kNone, 0},
    {"NegNoImm", "F7 D8", 2, kNone, 0},
    {"CmpAlImm8", "3C 05", 2, kNone, 0},
    {"CmpEaxImm32", "3D 00 01 00 00", 5, kNone, 0},
    {"CmpAxImm16", "66 3D 00 01", 4, kNone, 0},
    {"ImulImm32", "48 69 C0 10 00 00 00", 7, kNone, 0},
    {"ImulImm8", "48 6B C0 10", 4, kNone, 0},
    {"ShlImm8", "C1 E0 04", 3, kNone, 0},
    {"PushImm8", "6A 01", 2, kNone, 0},
    {"PushImm32", "68 00 10 00 00", 5, kNone, 0},
    {"Enter", "C8 10 00 00", 4, kNone, 0},
    {"MovabsMoffs", "48 A1 00 10 00 40 01 00 00 00", 10, kNone, 0},
    {"Nop5", "0F 1F 44 00 00", 5, kNone, 0},
    {"Nop9", "66 0F 1F 84 00 00 00 00 00", 9, kNone, 0},
    {"Int3", "CC", 1, kNone, 0},
    {"Pshufb0F38", "66 0F 38 00 C1", 5, kNone, 0},
    {"Palignr0F3A", "66 0F 3A 0F C1 08", 6, kNone, 0},
    {"ShufpsImm8", "0F C6 C1 1B", 4, kNone, 0},
    {"PshufdImm8", "66 0F 70 C0 1B", 5, kNone, 0},
    {"Endbr64", "F3 0F 1E FA", 4, kNone, 0},
    {"Movsxd", "48 63 C1", 3, kNone, 0},
    {"OperandSizeNop", "66 90", 2, kNone, 0},
    {"Vzeroupper", "C5 F8 77", 3, kVex, 0},
    {"VexMap0F38Rip", "C4 E2 79 18 05 00 02 00 00", 9, kVex | kRipRelative, 0x200},
    {"VexThreeByteImm", "C4 E3 79 04 C0 00", 6, kVex, 0},
    {"MovsdRip", "F2 0F 10 05 10 00 00 00", 8, kRipRelative, 0x10},
    {"MovRaxRip", "48 8B 05 78 56 34 12", 7, kRipRelative, 0x12345678},
    {"LeaRcxRipBack", "48 8D 0D F0 FF FF FF", 7, kRipRelative, -0x10},
    {"MovRipImm32", "C7 05 04 00 00 00 01 00 00 00", 10, kRipRelative, 4},
    {"MovRipImm16", "66 C7 05 04 00 00 00 01 00", 9, kRipRelative, 4},
    {"CmpRipImm8", "80 3D 10 00 00 00 00", 7, kRipRelative, 0x10},
    {"VmovssRip", "C5 FA 10 05 00 01 00 00", 8, kVex | kRipRelative, 0x100},
    {"CallRel32", "E8 10 00 00 00", 5, kRel32 | kCall, 0x10},
    {"JmpRel32Back", "E9 FB FF FF FF", 5, kRel32 | kJmp, -5},
    {"JmpRel8Self", "EB FE", 2, kRel8 | kJmp, -2},
    {"JeRel8", "74 05", 2, kRel8 | kJcc, 5},
    {"JeRel8Hinted", "2E 74 02", 3, kRel8 | kJcc, 2},
    {"JneRel32", "0F 85 00 01 00 00", 6, kRel32 | kJcc, 0x100},
    {"Jrcxz", "E3 00", 2, kRel8 | kLoop, 0},
    {"Loop", "E2 FE", 2, kRel8 | kLoop, -2},
    {"JmpRipSlot", "FF 25 00 00 00 00", 6, kJmp | kIndirect | kRipRelative, 0},
    {"CallRipSlot", "FF 15 10 00 00 00", 6, kCall | kIndirect | kRipRelative, 0x10},
    {"JmpRax", "FF E0", 2, kJmp | kIndirect, 0},
    {"CallRax", "FF D0", 2, kCall | kIndirect, 0},
    {"Ret", "C3", 1, kReturn, 0},
    {"RetImm16", "C2 08 00", 3, kReturn, 0},
    {"RepRet", "F3 C3", 2, kReturn, 0},
    // Refused: invalid in 64-bit mode, not decoded on purpose, or cut short.
    {"PushEsInvalid", "06", 0, kNone, 0},
    {"SalcInvalid", "D6", 0, kNone, 0},
    {"Evex", "62 F1 7C 48 28 C1", 0, kNone, 0},
    {"ThreeDNow", "0F 0F C1 9E", 0, kNone, 0},
    {"FfSlash7", "FF FF", 0, kNone, 0},
    {"Xbegin", "C7 F8 00 00 00 00", 0, kNone, 0},
    {"CallOpsize16", "66 E8 00 00", 0, kNone, 0},
    {"JccOpsize16", "66 0F 84 00 00", 0, kNone, 0},
    {"TruncatedModrm", "48 8B", 0, kNone, 0},
    {"TruncatedDisp", "48 8B 05 00 00", 0, kNone, 0},
    {"TruncatedRel32", "E8 00 00", 0, kNone, 0},
    {"TruncatedImm64", "48 B8 00 00 00 00", 0, kNone, 0},
    {"PrefixesOnly", "66 66 F3", 0, kNone, 0},
    {"LongerThan15", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 0, kNone, 0},
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// Encoding. A failure then shows the name and hex text.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name << " (" << e.hex << ")"; }

class X64DecoderTest : public testing::TestWithParam<Encoding> {};

TEST_P(X64DecoderTest, LengthAndFlags) {
    const Encoding& e = GetParam();
    std::vector<uint8_t> bytes = Hex(e.hex);
    Instruction in;
    bool ok = Decode(bytes.data(), bytes.size(), in);
    // Only the return value counts for a refused encoding; nothing is expected of what Decode left
    // in the Instruction.
    if (e.length == 0) {
        EXPECT_FALSE(ok);
        return;
    }
    // Stops here on failure, since the fields mean nothing unless Decode succeeded.
    ASSERT_TRUE(ok);
    EXPECT_EQ(in.length, e.length);
    EXPECT_EQ(in.flags, e.flags);
    EXPECT_EQ(in.disp, e.disp);
}

// The decoder reads only what it is given: the same bytes followed by more
// code decode to the same length.
TEST_P(X64DecoderTest, IgnoresWhatFollows) {
    const Encoding& e = GetParam();
    // Refused rows are skipped because extra bytes can complete a truncated one: 48 8B followed by
    // 90 E8 00 00 00 is a valid 7-byte load.
    if (e.length == 0) return;
    std::vector<uint8_t> bytes = Hex(e.hex);
    // A nop, a call and a ret. A decoder that took a byte too many or too few would report another
    // length.
    bytes.insert(bytes.end(), {0x90, 0xE8, 0x00, 0x00, 0x00, 0x00, 0xC3});
    Instruction in;
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), in));
    EXPECT_EQ(in.length, e.length);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Encodings, X64DecoderTest, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

TEST(X64Decoder, FieldsLocateDisplacementAndImmediate) {
    // mov dword [rip+4], 1: the relocator patches the disp32 in place and
    // must know it sits before the immediate.
    std::vector<uint8_t> bytes = Hex("C7 05 04 00 00 00 01 00 00 00");
    Instruction in;
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), in));
    EXPECT_EQ(in.dispOffset, 2);
    EXPECT_EQ(in.dispSize, 4);
    EXPECT_EQ(in.immSize, 4);
    // RIP-relative addresses count from the end of the whole instruction, immediate included:
    // 0x1000 + 10 + 4 = 0x100E. Counting from the end of the displacement would give 0x100A.
    EXPECT_EQ(in.Target(0x1000), 0x1000u + 10 + 4);

    bytes = Hex("0F 84 F0 FF FF FF");
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), in));
    // The condition is the low four bits of the second opcode byte, so 0F 84 gives 4.
    EXPECT_EQ(in.condition, 4);
    EXPECT_EQ(in.dispOffset, 2);
    // The displacement is -0x10, so the branch goes backwards, to 0x1000 + 6 - 0x10 = 0xFF6.
    EXPECT_EQ(in.Target(0x1000), 0x1000u + 6 - 0x10);
}

// The five signature texts of the host, taken as code from their first byte,
// must decode instruction by instruction to exactly their own length: they
// are the bytes the relocator meets at the hooked functions' call sites.
TEST(X64Decoder, SignatureBytesDecodeWhole) {
    // The call offsets are written as zeros; a call is 5 bytes long whatever its offset.
    const char* sites[] = {
        "F3 0F 10 55 50 F3 44 0F 11 5C 24 28 F3 0F 11 44 24 20 E8 00000000 48 8B CE E8 00000000",
        "F3 0F 11 44 24 20 44 0F B6 8F 78 08 00 00 41 0F 28 D2 0F 28 CE 49 8B CE E8 00000000 49 8B CE E8 00000000",
        "4C 8D 8D A0110000 41 0F28 D5 48 8D 95 10140000 48 8B CF E8 00000000",
        "E8 00000000 0F 28 00 66 0F 7F 85 B0 12 00 00 0F 28 9D E0 00 00 00 0F 29 5D 60",
        "40 55 53 56 57 41 54 41 55 41 56 41 57 48 8D AC 24 88 C2 FF FF B8 78 3E 00 00 E8 00000000 48 2B E0",
    };
    for (const char* site : sites) {
        SCOPED_TRACE(site);
        std::vector<uint8_t> bytes = Hex(site);
        size_t pos = 0;
        while (pos < bytes.size()) {
            Instruction in;
            // The assertion also ends the test at a refused instruction, so pos never advances by
            // a length from a failed decode. The first text steps 5, 7, 6, 5, 3, 5 and ends at 31.
            ASSERT_TRUE(Decode(bytes.data() + pos, bytes.size() - pos, in)) << "at " << pos;
            pos += in.length;
        }
        // The loop also ends if a length runs past the last byte; this comparison catches that.
        EXPECT_EQ(pos, bytes.size());
    }
}

}  // namespace

}  // namespace qm
