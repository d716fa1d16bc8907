/*
 * Compares the header's record count with the whole records that fit in the file's size. An
 * ordinary surplus only brings a warning; an impossible count is also replaced in the open table,
 * so later steps use the refreshed one.
 */
#include "tools/record_count.h"

#include <cstdint>
#include <limits>

#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/io.h"
#include "tools/clipdb.h"

namespace {

// A count no file the primitives can read may hold: the records would end beyond 4 GB - 1, or
// the count does not fit the engines' signed record numbers.
bool ImpossibleCount(const DbfTable& table) {
  // Widened to 64 bits so that the product below can't wrap and pass as a small file.
  const uint64_t count = table.header.recordCount;
  const uint64_t end = table.header.headerLength + count * table.RecordLength();
  return count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
         end > std::numeric_limits<uint32_t>::max();
}

}  // namespace

int32_t SettleRecordCount(int32_t tableHandle, const std::string& path) {
  DbfTable* table = DbfTableOf(tableHandle);
  if (table == nullptr) return kErrInvalidHandle;
  uint32_t size = 0;
  const int32_t status = IoSize(table->file, &size);
  if (status < 0) return status;
  const uint32_t headerCount = table->header.recordCount;
  // A file shorter than its header holds no data; the plain unsigned difference would wrap to a
  // huge size.
  const uint32_t data = size > table->header.headerLength ? size - table->header.headerLength : 0;
  // The division drops a partial last record: 120 data bytes at 50 a record hold 2.
  const uint32_t held = table->RecordLength() == 0 ? 0 : data / table->RecordLength();
  const bool impossible = ImpossibleCount(*table);
  if (held <= headerCount && !impossible) return 0;
  std::string text = "the file holds " + std::to_string(held) + " records, its header counts " +
                     std::to_string(headerCount);
  if (impossible) {
    // Must come before the text is completed, which quotes the table's count after the refresh;
    // headerCount keeps the old one.
    const int32_t refreshed = RefreshRecordCount(table);
    if (refreshed < 0) return refreshed;
    text += ", more than a file can hold; the " + std::to_string(table->RecordCount()) +
            " records the file holds are used";
  } else {
    text += "; the " + std::to_string(headerCount) + " records the header counts are used";
  }
  ReportWarning(path, text);
  return 0;
}
