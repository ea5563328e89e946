/*
 * Searches a buffer of directory change records for one file name, copying each field out with
 * memcpy and checking each claimed length against the bytes left before the name is compared.
 */
#include "config/ChangeRecords.h"

#include <cstdint>
#include <cstring>

#include "os/os.h"

namespace qm {

namespace {

// NextEntryOffset, Action, FileNameLength.
constexpr size_t kHeaderBytes = 12;

uint32_t ReadU32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);  // records may sit at any offset in hostile input
    return value;
}

bool NameIs(const uint8_t* at, size_t units, std::u16string_view name) {
    // Comparing lengths first keeps the loop inside both names and stops a mere prefix from
    // matching.
    if (units != name.size()) return false;
    for (size_t i = 0; i < units; ++i) {
        uint16_t unit;
        std::memcpy(&unit, at + i * 2, sizeof unit);
        if (unit != static_cast<uint16_t>(name[i])) return false;
    }
    return true;
}

bool LeavesContents(uint32_t action) {
    return action == os::kFileActionModified || action == os::kFileActionAdded ||
           action == os::kFileActionRenamedNewName;
}

}  // namespace

bool NamesSavedFile(const void* records, size_t bytes, std::u16string_view name) {
    const auto* base = static_cast<const uint8_t*>(records);
    size_t at = 0;
    // The size test comes first because bytes - kHeaderBytes would wrap for a shorter buffer.
    while (bytes >= kHeaderBytes && at <= bytes - kHeaderBytes) {
        const uint32_t next = ReadU32(base + at);
        const uint32_t action = ReadU32(base + at + 4);
        const uint32_t nameBytes = ReadU32(base + at + 8);
        // Subtracting cannot wrap here, since the loop condition left room for a header: with 40
        // bytes and at 12, a name may take 16.
        if (nameBytes > bytes - at - kHeaderBytes) break;
        if (LeavesContents(action) && NameIs(base + at + kHeaderBytes, nameBytes / 2, name)) return true;
        // Every step moves forward by at least one byte, so the walk ends.
        if (next == 0) break;
        at += next;
    }
    return false;
}

}  // namespace qm
