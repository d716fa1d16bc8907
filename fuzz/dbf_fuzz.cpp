// Fuzz target: any bytes as a table file, opened in several modes; every record (a bounded
// number) is read and every field fetched as text and as a typed value. Each call must answer
// a status; none may crash, hang or read outside a buffer.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/fields.h"

namespace {

constexpr int32_t kMaxRecords = 64;

void ReadFields(int32_t table, int32_t fieldCount) {
  static FieldValue value;
  static char text[kDbfMaxRecordLength + 1];
  for (int32_t field = 0; field < fieldCount; ++field) {
    (void)DbfGetFieldText(table, field, text, sizeof text);
    (void)DbfGetFieldValue(table, field, &value);
    char name[kDbfNameSize + 1];
    char type = 0;
    int32_t length = 0;
    int32_t decimals = 0;
    if (DbfFieldInfo(table, field, name, &type, &length, &decimals) == 0) {
      int32_t found = -1;
      (void)DbfFindField(table, name, &found);
    }
  }
}

void Exercise(const std::string& path, uint32_t mode) {
  int32_t table = -1;
  if (DbfOpen(&table, path.c_str(), mode) < 0) return;
  DbfInfoRecord info{};
  (void)DbfInfo(table, &info);
  int32_t recordLength = 0;
  int32_t fieldCount = 0;
  uint8_t* image = nullptr;
  (void)DbfRecordLayout(table, &recordLength, &fieldCount, &image);
  int32_t count = 0;
  if (DbfRecordCount(table, &count) == 0) {
    const int32_t last = count < kMaxRecords ? count : kMaxRecords;
    for (int32_t record = 1; record <= last + 1; ++record) {
      if (DbfReadRecord(table, record) < 0) continue;
      (void)DbfIsDeleted(table);
      ReadFields(table, fieldCount);
    }
    if (count > kMaxRecords && DbfReadRecord(table, count) >= 0) ReadFields(table, fieldCount);
  }
  if ((mode & kDbfOpenReadOnly) == 0 && fieldCount > 0) {
    (void)DbfPutFieldText(table, 0, "FUZZ");
    int32_t record = 0;
    (void)DbfWriteRecord(table, &record, kDbfAppend);
  }
  (void)DbfClose(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartEngineOnce();
  if (size > 65536) return 0;
  const std::string path = fuzz::ScratchFile("t.dbf");
  const uint32_t modes[] = {
      kDbfDialectClipper | kDbfOpenReadOnly,
      kDbfDialectClipper | kDbfOpenShared | kDbfOpenReadOnly,
      kDbfDialectClipper,
      kDbfDialectClipper | kDbfOpenAutoLock,
  };
  for (const uint32_t mode : modes) {
    if (!fuzz::WriteFile(path, data, size)) std::abort();
    Exercise(path, mode);
  }
  return 0;
}
