// The change-record walk over any bytes and any byte count. The records are
// copied into a heap block of exactly the count the wait reported, so a read
// past it shows; whether a record names the file as saved is checked against
// a walk written here from the record layout alone.
//
// Input: a 16-bit byte count (cut to what the input holds; its top bit puts
// the records at an odd address), then the records.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "config/ChangeRecords.h"
#include "config/SettingsFile.h"

namespace qm {

namespace {

bool ReferenceSaved(const uint8_t* base, size_t bytes, std::u16string_view name) {
    uint64_t at = 0;
    for (;;) {
        if (at + 12 > bytes) return false;
        uint32_t next, action, length;
        std::memcpy(&next, base + at, 4);
        std::memcpy(&action, base + at + 4, 4);
        std::memcpy(&length, base + at + 8, 4);
        if (at + 12 + length > bytes) return false;
        // Added, modified, renamed to.
        if ((action == 1 || action == 3 || action == 5) && length / 2 == name.size()) {
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i) {
                uint16_t unit;
                std::memcpy(&unit, base + at + 12 + 2 * i, 2);
                same = unit == name[i];
            }
            if (same) return true;
        }
        if (next == 0) return false;
        at += next;
    }
}

}  // namespace

}  // namespace qm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    fuzz::Input in(data, size);
    const uint16_t declared = in.Take<uint16_t>();
    const std::string records = in.Rest();
    const size_t count = declared % (records.size() + 1);

    const bool odd = (declared & 0x8000) != 0;
    // The block ends exactly where the reported bytes end.
    auto* block = new uint8_t[count + (odd ? 1 : 0)];
    uint8_t* start = block + (odd ? 1 : 0);
    if (count != 0) std::memcpy(start, records.data(), count);

    // Both kinds of name: the settings file's, and a short one that hostile
    // records hit more often.
    for (std::u16string_view name : {kSettingsFileNameW, std::u16string_view(u"Q")}) {
        if (NamesSavedFile(start, count, name) != ReferenceSaved(start, count, name)) std::abort();
    }
    delete[] block;
    return 0;
}
