#pragma once
// The walk over the FILE_NOTIFY_INFORMATION records a directory wait returns.
// The bytes come from the system but are treated as untrusted: nothing outside
// the first `bytes` bytes is ever read, whatever the records claim.

#include <cstddef>
#include <string_view>

namespace qm {

// Whether a record, from the one at the start of records onwards along the
// NextEntryOffset chain, names exactly name (UTF-16 units compared one by one,
// so letter case counts) as a file that may now hold new contents: written,
// added, or the new name of a rename. That is how editors save: in place, by
// renaming a temporary file over it, or by deleting and re-creating it. A
// removal, or the old name of a rename, leaves nothing to read. A record whose
// header or name would run past bytes ends the walk, as does the last record
// (NextEntryOffset 0).
bool NamesSavedFile(const void* records, size_t bytes, std::u16string_view name);

}  // namespace qm
