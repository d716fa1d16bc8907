#include "driver/record_transfer.h"

#include "driver/field_transfer.h"
#include "table/dbf_records.h"

int32_t LoadRecord(Drv_FCB* file) {
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    int32_t r = FieldToHost(file, &file->fields[i]);
    if (r != 0) return r;
  }
  return 0;
}

int32_t StoreRecordFields(Drv_FCB* file) {
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    int32_t r = HostToField(file, &file->fields[i]);
    if (r != 0) return r;
  }
  return 0;
}

int32_t StoreRecord(Drv_FCB* file, int32_t* record, int32_t operation) {
  int32_t r = StoreRecordFields(file);
  if (r != 0) return r;
  int32_t written = *record;
  r = DbfWriteRecord(file->table, &written, operation);
  if (r < 0) return r;
  *record = written;
  file->currentRecord = written;
  return 0;
}
