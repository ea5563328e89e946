#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeOs.h"
#include "config/ChangeRecords.h"
#include "config/SettingsFile.h"

namespace qm {

namespace {

// Copies exactly the bytes the walk may see into a buffer of their own, so a
// read past them lands outside the allocation where the sanitizers see it.
bool Saved(const std::vector<uint8_t>& bytes, size_t count) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return NamesSavedFile(exact.data(), exact.size(), kSettingsFileNameW);
}
bool Saved(const std::vector<uint8_t>& bytes) { return Saved(bytes, bytes.size()); }

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

using fakeos::Change;
using namespace fakeos::actions;

struct NamesCase {
    const char* name;
    std::vector<Change> records;
    bool saved;
};

const std::vector<NamesCase> kNames = {
    {"None", {}, false},
    {"Written", {{kModified, u"Quillmoor.ini"}}, true},
    {"Added", {{kAdded, u"Quillmoor.ini"}}, true},
    {"RenamedTo", {{kNewName, u"Quillmoor.ini"}}, true},
    {"Removed", {{kRemoved, u"Quillmoor.ini"}}, false},
    {"RenamedAway", {{kOldName, u"Quillmoor.ini"}}, false},
    {"UnknownActions", {{0, u"Quillmoor.ini"}, {6, u"Quillmoor.ini"}, {0xFFFFFFFFu, u"Quillmoor.ini"}}, false},
    {"LowerCase", {{kModified, u"quillmoor.ini"}}, false},
    {"UpperExtension", {{kAdded, u"Quillmoor.INI"}}, false},
    {"Longer", {{kNewName, u"Quillmoor.ini~"}}, false},
    {"Prefixed", {{kModified, u"~Quillmoor.ini"}}, false},
    {"Shorter", {{kModified, u"Quillmoor.in"}}, false},
    {"EmptyName", {{kModified, u""}}, false},
    {"InSubdirectory", {{kModified, u"sub\\Quillmoor.ini"}}, false},
    {"LogBeside", {{kModified, u"Quillmoor.log"}}, false},
    {"AmongOthers", {{kModified, u"a.txt"}, {kModified, u"Quillmoor.ini"}, {kModified, u"Quillmoor.log"}}, true},
    // Each kind of save as editors make it, records in the order they come.
    {"ReplacedByRename",
     {{kAdded, u"Quillmoor.ini.tmp"},
      {kModified, u"Quillmoor.ini.tmp"},
      {kRemoved, u"Quillmoor.ini"},
      {kOldName, u"Quillmoor.ini.tmp"},
      {kNewName, u"Quillmoor.ini"}},
     true},
    {"DeletedAndRecreated", {{kRemoved, u"Quillmoor.ini"}, {kAdded, u"Quillmoor.ini"}, {kModified, u"Quillmoor.ini"}},
     true},
    {"RenamedAwayAndTheTemporaryDeleted",
     {{kOldName, u"Quillmoor.ini"}, {kNewName, u"Quillmoor.bak"}, {kRemoved, u"Quillmoor.ini.tmp"}},
     false},
    {"LastOfMany",
     {{kModified, u"1"}, {kModified, u"22"}, {kRemoved, u"333"}, {kAdded, u"4444"}, {kModified, u"Quillmoor.ini"}},
     true},
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

class ConfigRecordNames : public testing::TestWithParam<NamesCase> {};

TEST_P(ConfigRecordNames, ExactNameAndAnActionThatLeavesAFile) {
    EXPECT_EQ(Saved(fakeos::ActionRecords(GetParam().records)), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigRecordNames, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

// Records placed by hand: the walk follows NextEntryOffset wherever it
// points, not the records' own lengths.
TEST(ConfigRecordChain, FollowsNextEntryOffset) {
    const auto ini = fakeos::ChangeRecords({u"Quillmoor.ini"});
    const auto log = fakeos::ChangeRecords({u"Quillmoor.log"});
    // A record at 0 that names another file, pointing 96 bytes on, where the
    // settings file's record ends the chain.
    std::vector<uint8_t> bytes(200, 0xCC);
    std::memcpy(&bytes[0], log.data(), log.size());
    PutU32(bytes, 0, 96);
    std::memcpy(&bytes[96], ini.data(), ini.size());
    EXPECT_TRUE(Saved(bytes));

    // The chain ends at 96 now; the settings file's record after it is
    // unreachable.
    std::memcpy(&bytes[96], log.data(), log.size());
    std::memcpy(&bytes[150], ini.data(), ini.size());
    EXPECT_FALSE(Saved(bytes));

    // An odd offset: records need not be aligned in what the walk accepts.
    std::vector<uint8_t> odd(120, 0);
    std::memcpy(&odd[0], log.data(), log.size());
    PutU32(odd, 0, 41);
    std::memcpy(&odd[41], ini.data(), ini.size());
    EXPECT_TRUE(Saved(odd));
}

// Every cut of a two-record batch: a record counts only when its header and
// its whole name lie within the bytes returned.
TEST(ConfigRecordChain, TruncatedBatchSeesWholeRecordsOnly) {
    const auto bytes = fakeos::ChangeRecords({u"Quillmoor.log", u"Quillmoor.ini"});
    uint32_t second = 0;
    std::memcpy(&second, bytes.data(), 4);
    const size_t recordBytes = 12 + 13 * 2;
    ASSERT_EQ(bytes.size(), second + recordBytes);
    for (size_t count = 0; count <= bytes.size(); ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        EXPECT_EQ(Saved(bytes, count), count == bytes.size());
    }
}

struct HostileCase {
    const char* name;
    uint32_t next;
    uint32_t nameBytes;
};

// A first record that names another file, so the walk goes on, whose header
// then claims too much.
const std::vector<HostileCase> kHostile = {
    {"NameRunsPastEnd", 0, 0xFFFFFFFFu},
    {"NameOneBytePastEnd", 0, 27},
    {"NextPastEnd", 0x7FFFFFF0u, 26},
    {"NextMaximal", 0xFFFFFFFFu, 26},
    {"NextLeavesNoRoomForHeader", 30, 26},
    {"NextOneByteOn", 1, 26},
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class ConfigRecordHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(ConfigRecordHostile, NeverReadsPastTheBytesReturned) {
    auto bytes = fakeos::ChangeRecords({u"Quillmoor.log"});
    // Header and name fill the batch exactly, so any larger claim overruns.
    ASSERT_EQ(bytes.size(), 12u + 26u);
    PutU32(bytes, 0, GetParam().next);
    PutU32(bytes, 8, GetParam().nameBytes);
    EXPECT_FALSE(Saved(bytes));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigRecordHostile, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace

}  // namespace qm
