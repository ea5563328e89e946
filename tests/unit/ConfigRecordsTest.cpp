#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeOs.h"
#include "config/ChangeRecords.h"

namespace qm {

namespace {

// Copies exactly the bytes the walk may see into a buffer of their own, so a
// read past them lands outside the allocation where the sanitizers see it.
size_t Count(const std::vector<uint8_t>& bytes, size_t count) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return CountNamedRecords(exact.data(), exact.size(), kSettingsFileNameW);
}
size_t Count(const std::vector<uint8_t>& bytes) { return Count(bytes, bytes.size()); }

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

struct NamesCase {
    const char* name;
    std::vector<std::u16string> records;
    size_t matches;
};

const std::vector<NamesCase> kNames = {
    {"None", {}, 0},
    {"Exact", {u"Quillmoor.ini"}, 1},
    {"LowerCase", {u"quillmoor.ini"}, 0},
    {"UpperExtension", {u"Quillmoor.INI"}, 0},
    {"Longer", {u"Quillmoor.ini~"}, 0},
    {"Prefixed", {u"~Quillmoor.ini"}, 0},
    {"Shorter", {u"Quillmoor.in"}, 0},
    {"EmptyName", {u""}, 0},
    {"InSubdirectory", {u"sub\\Quillmoor.ini"}, 0},
    {"LogBeside", {u"Quillmoor.log"}, 0},
    {"AmongOthers", {u"a.txt", u"Quillmoor.ini", u"Quillmoor.log"}, 1},
    {"Twice", {u"Quillmoor.ini", u"Quillmoor.ini"}, 2},
    {"TwiceApart", {u"Quillmoor.log", u"Quillmoor.ini", u"b", u"quillmoor.ini", u"Quillmoor.ini"}, 2},
    {"LastOfMany", {u"1", u"22", u"333", u"4444", u"55555", u"Quillmoor.ini"}, 1},
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

class ConfigRecordNames : public testing::TestWithParam<NamesCase> {};

TEST_P(ConfigRecordNames, CountsExactNamesOnly) {
    EXPECT_EQ(Count(fakeos::ChangeRecords(GetParam().records)), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigRecordNames, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

// Records placed by hand: the walk follows NextEntryOffset wherever it
// points, not the records' own lengths.
TEST(ConfigRecordChain, FollowsNextEntryOffset) {
    const auto one = fakeos::ChangeRecords({u"Quillmoor.ini"});
    std::vector<uint8_t> bytes(200, 0xCC);
    // First record at 0, pointing 96 bytes on; the second ends the chain; a
    // third sits after it, unreachable.
    std::memcpy(&bytes[0], one.data(), one.size());
    PutU32(bytes, 0, 96);
    std::memcpy(&bytes[96], one.data(), one.size());
    PutU32(bytes, 96, 0);
    std::memcpy(&bytes[150], one.data(), one.size());
    EXPECT_EQ(Count(bytes), 2u);

    // An odd offset: records need not be aligned in what the walk accepts.
    std::vector<uint8_t> odd(120, 0);
    std::memcpy(&odd[0], one.data(), one.size());
    PutU32(odd, 0, 41);
    std::memcpy(&odd[41], one.data(), one.size());
    EXPECT_EQ(Count(odd), 2u);
}

// Every cut of a two-record batch: a record counts only when its header and
// its whole name lie within the bytes returned.
TEST(ConfigRecordChain, TruncatedBatchCountsWholeRecordsOnly) {
    const auto bytes = fakeos::ChangeRecords({u"Quillmoor.ini", u"Quillmoor.ini"});
    uint32_t second = 0;
    std::memcpy(&second, bytes.data(), 4);
    const size_t recordBytes = 12 + 13 * 2;
    ASSERT_EQ(bytes.size(), second + recordBytes);
    for (size_t count = 0; count <= bytes.size(); ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        const size_t expected = count >= second + recordBytes ? 2 : count >= recordBytes ? 1 : 0;
        EXPECT_EQ(Count(bytes, count), expected);
    }
}

struct HostileCase {
    const char* name;
    uint32_t next;
    uint32_t nameBytes;
    size_t matches;
};

// A first record that matches, whose header then claims too much.
const std::vector<HostileCase> kHostile = {
    {"NameRunsPastEnd", 0, 0xFFFFFFFFu, 0},
    {"NameOneBytePastEnd", 0, 27, 0},
    {"NextPastEnd", 0x7FFFFFF0u, 26, 1},
    {"NextMaximal", 0xFFFFFFFFu, 26, 1},
    {"NextLeavesNoRoomForHeader", 30, 26, 1},
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class ConfigRecordHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(ConfigRecordHostile, NeverReadsPastTheBytesReturned) {
    auto bytes = fakeos::ChangeRecords({u"Quillmoor.ini"});
    // Header and name fill the batch exactly, so any larger claim overruns.
    ASSERT_EQ(bytes.size(), 12u + 26u);
    PutU32(bytes, 0, GetParam().next);
    PutU32(bytes, 8, GetParam().nameBytes);
    EXPECT_EQ(Count(bytes), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigRecordHostile, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace

}  // namespace qm
