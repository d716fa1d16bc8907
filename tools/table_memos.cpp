/*
 * Helpers that detect memo fields, read one record's memo and word the place of a failure.
 */
#include "tools/table_memos.h"

#include "memo/dbt.h"

bool HasMemoField(const DbfTable& table) {
  for (const DbfField& field : table.fields) {
    if (field.type == 'M') return true;
  }
  return false;
}

std::string RecordWhere(const std::string& file, int32_t record) {
  return file + ": record " + std::to_string(record);
}

// Clearing first keeps the previous record's text from showing up for block 0.
int32_t ReadRecordMemo(int32_t memo, int32_t block, std::string* text) {
  text->clear();
  return block == 0 ? 0 : DbtRead(memo, block, text);
}

std::string MemoWhere(const std::string& memoPath, int32_t record, int32_t block) {
  return RecordWhere(memoPath, record) + " (memo block " + std::to_string(block) + ")";
}
