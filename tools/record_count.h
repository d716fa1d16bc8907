// The records a command covers in a table: the header's count, checked against what the file
// holds.
#pragma once

#include <cstdint>
#include <string>

// Call right after the table is opened, before any record is read. When the file holds more
// whole records than its header counts, one warning goes to standard error:
//   clipdb: FILE: warning: the file holds F records, its header counts H; the H records the
//   header counts are used
// and, when the header's count is impossible (more records than a file of 4 GB can hold, such
// as 0xFFFFFFFF), the file's own count is used instead (and the warning ends "; the F records
// the file holds are used"). A file that holds fewer records than its header counts gets no
// warning here: the first missing record fails where it is read. 0, or the engine error of a
// file whose size cannot be read.
[[nodiscard]] int32_t SettleRecordCount(int32_t tableHandle, const std::string& path);
