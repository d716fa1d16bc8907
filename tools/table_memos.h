// The memo texts of a table's records as the reading commands (dump, export) take them, and
// the record a message names.
#pragma once

#include <cstdint>
#include <string>

#include "table/dbf_table.h"

// Whether the table has a memo field (type M), i.e. whether a memo file belongs beside it.
bool HasMemoField(const DbfTable& table);

// "FILE: record N", the place a failure at a record is reported.
std::string RecordWhere(const std::string& file, int32_t record);

// Reads the memo at `block` of the open memo file `memo` into `text` (empty for block 0, a
// field with no memo). 0 or the engine error.
[[nodiscard]] int32_t ReadRecordMemo(int32_t memo, int32_t block, std::string* text);
// "MEMOFILE: record N (memo block B)", the place a failed memo read is reported.
std::string MemoWhere(const std::string& memoPath, int32_t record, int32_t block);
