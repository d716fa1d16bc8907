#include "driver/field_transfer.h"

#include <climits>
#include <cstring>

#include "driver/field_types.h"
#include "driver/host_dates.h"
#include "host/host_chars.h"
#include "table/dates_numbers.h"
#include "table/engine_error.h"
#include "table/fields.h"

namespace {

constexpr char kBlank = ' ';

// The column a host field occupies, as the open table has it.
struct Column {
  char type = 0;
  uint32_t length = 0;
};

bool IsOem(const Drv_FCB* file) { return (file->attributes & kFcbAttrOem) != 0; }

// Whether a host type and a DBF type have a conversion.
bool Converts(uint8_t hostType, char dbfType) {
  switch (hostType) {
    case kHostTypePictured:
      return dbfType == 'C' || dbfType == 'D' || dbfType == 'N' || dbfType == 'F' ||
             dbfType == 'L' || dbfType == 'M';
    case kHostTypeByte: return dbfType == 'L';
    case kHostTypeDate: return dbfType == 'D';
    case kHostTypeLong: return dbfType == 'M';
    case kHostTypeDouble: return dbfType == 'N' || dbfType == 'F';
    default: return false;  // the decimal types 0x0a, 0x0b and every unknown code
  }
}

// The field's column and whether the pair converts: 0, 75 or the engine code of the lookup.
int32_t ColumnOf(const Drv_FCB* file, const Drv_FLD* field, Column* column) {
  int32_t length = 0;
  int32_t r = DbfFieldInfo(file->table, field->column, nullptr, &column->type, &length, nullptr);
  if (r < 0) return r;
  if (length < 0) return kErrFieldLength;
  column->length = static_cast<uint32_t>(length);
  return Converts(field->type, column->type) ? 0 : kHostBadDeclaration;
}

// The column's bytes as stored (exactly its length).
int32_t StoredText(const Drv_FCB* file, const Drv_FLD* field, const Column& column,
                   std::string* text) {
  text->assign(column.length + 1, '\0');
  int32_t r = DbfGetFieldText(file->table, field->column, text->data(), column.length + 1);
  if (r < 0) return r;
  text->resize(column.length);
  return 0;
}

// `bytes` cut or padded with blanks to `length`.
std::string Fitted(const char* bytes, size_t size, size_t length) {
  std::string text(bytes, size < length ? size : length);
  text.resize(length, kBlank);
  return text;
}

template <class T>
void PutHostValue(T v, size_t hostSize, uint8_t* out) {
  std::memset(out, 0, hostSize);
  std::memcpy(out, &v, sizeof v < hostSize ? sizeof v : hostSize);
}

template <class T>
T HostValue(const uint8_t* bytes, size_t hostSize) {
  T v{};
  std::memcpy(&v, bytes, sizeof v < hostSize ? sizeof v : hostSize);
  return v;
}

int32_t ClampedBlock(int64_t number) {
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(number);
}

// The host form of a stored text, written over the field's `hostSize` bytes at `out`.
void HostFormOf(const Drv_FCB* file, uint8_t hostType, const Column& column, const char* stored,
                size_t hostSize, uint8_t* out) {
  const uint32_t length = column.length;
  switch (hostType) {
    case kHostTypePictured: {
      const size_t copied = length < hostSize ? length : hostSize;
      std::memcpy(out, stored, copied);
      std::memset(out + copied, kBlank, hostSize - copied);
      if (column.type == 'C' && IsOem(file)) {
        char* text = reinterpret_cast<char*>(out);
        HostOemToAnsi(text, text, copied);
      }
      return;
    }
    case kHostTypeDate: {
      uint8_t bytes[kHostDateSize];
      WriteHostDate(HostDateFromText(stored, length), bytes);
      std::memset(out, 0, hostSize);
      std::memcpy(out, bytes, hostSize < kHostDateSize ? hostSize : kHostDateSize);
      return;
    }
    case kHostTypeDouble:
      PutHostValue(ReadNumberText(stored, length), hostSize, out);
      return;
    case kHostTypeLong:
      PutHostValue(ClampedBlock(ReadIntegerText(stored, length)), hostSize, out);
      return;
    default:  // kHostTypeByte
      PutHostValue(static_cast<uint8_t>(length > 0 ? stored[0] : kBlank), hostSize, out);
      return;
  }
}

// A column's stored bytes, read into a buffer on the stack unless the column is longer.
class StoredColumn {
 public:
  int32_t Read(const Drv_FCB* file, const Drv_FLD* field, const Column& column) {
    const uint32_t size = column.length + 1;
    char* buffer = local_;
    if (size > sizeof local_) {
      long_.assign(size, '\0');
      buffer = long_.data();
    }
    int32_t r = DbfGetFieldText(file->table, field->column, buffer, size);
    if (r < 0) return r;
    text_ = buffer;
    return 0;
  }
  const char* Text() const { return text_; }

 private:
  char local_[256];
  std::string long_;
  const char* text_ = nullptr;
};

// The host form of the field's column into `out` (the field's host size); nothing is written
// when the column cannot be read.
int32_t ColumnToHost(const Drv_FCB* file, const Drv_FLD* field, uint8_t* out) {
  Column column;
  int32_t r = ColumnOf(file, field, &column);
  if (r != 0) return r;
  StoredColumn stored;
  r = stored.Read(file, field, column);
  if (r != 0) return r;
  HostFormOf(file, field->type, column, stored.Text(), static_cast<size_t>(HostFieldSize(field)),
             out);
  return 0;
}

int32_t EngineResult(int32_t r) { return r < 0 ? r : 0; }

// A C column of an OEM file: the stored bytes stay when the host shows their translation.
int32_t StoreOemText(Drv_FCB* file, Drv_FLD* field, const Column& column, std::string text) {
  std::string stored;
  int32_t r = StoredText(file, field, column, &stored);
  if (r != 0) return r;
  HostOemToAnsi(stored.data(), stored.data(), stored.size());
  if (stored == text) return 0;
  HostAnsiToOem(text.data(), text.data(), text.size());
  return EngineResult(DbfPutFieldRaw(file->table, field->column, text.data(),
                                     static_cast<uint32_t>(text.size())));
}

int32_t StoreText(Drv_FCB* file, Drv_FLD* field, const Column& column, const uint8_t* host,
                  size_t hostSize) {
  std::string text = Fitted(reinterpret_cast<const char*>(host), hostSize, column.length);
  if (column.type != 'C')
    return EngineResult(DbfPutFieldText(file->table, field->column, text.c_str()));
  if (IsOem(file)) return StoreOemText(file, field, column, std::move(text));
  return EngineResult(DbfPutFieldRaw(file->table, field->column, text.data(),
                                     static_cast<uint32_t>(text.size())));
}

int32_t StoreDate(Drv_FCB* file, Drv_FLD* field, const Column& column, const uint8_t* host) {
  HostDate date = ReadHostDate(host);
  char text[kDateTextLength + 1];
  int32_t r = HostDateText(date, text);
  if (r == 0) return EngineResult(DbfPutFieldText(file->table, field->column, text));
  // No day of the calendar: refused, unless it is exactly what the column holds already.
  std::string stored;
  int32_t s = StoredText(file, field, column, &stored);
  if (s != 0) return s;
  bool unchanged =
      HostDateDigits(date, text) && stored == Fitted(text, kDateTextLength, column.length);
  return unchanged ? 0 : r;
}

int32_t StoreValue(Drv_FCB* file, Drv_FLD* field, const uint8_t* host, size_t hostSize) {
  FieldValue value;
  switch (field->type) {
    case kHostTypeDouble: value.number = HostValue<double>(host, hostSize); break;
    case kHostTypeLong: value.memoBlock = HostValue<int32_t>(host, hostSize); break;
    default: value.logical = HostValue<uint8_t>(host, hostSize); break;  // kHostTypeByte
  }
  return EngineResult(DbfPutFieldValue(file->table, field->column, &value));
}

}  // namespace

int32_t FieldToHostValue(const Drv_FCB* file, const Drv_FLD* field, std::string* value) {
  value->clear();
  if (field->column < 0) return 0;
  std::string host(static_cast<size_t>(HostFieldSize(field)), '\0');
  int32_t r = ColumnToHost(file, field, reinterpret_cast<uint8_t*>(host.data()));
  if (r != 0) return r;
  *value = std::move(host);
  return 0;
}

int32_t FieldToHost(Drv_FCB* file, Drv_FLD* field) {
  if (field->column < 0) return 0;
  return ColumnToHost(file, field, file->recordBuffer + field->offset);
}

int32_t HostToField(Drv_FCB* file, Drv_FLD* field) {
  if (field->column < 0) return 0;
  Column column;
  int32_t r = ColumnOf(file, field, &column);
  if (r != 0) return r;
  const uint8_t* host = file->recordBuffer + field->offset;
  const size_t hostSize = static_cast<size_t>(HostFieldSize(field));
  switch (field->type) {
    case kHostTypePictured: return StoreText(file, field, column, host, hostSize);
    case kHostTypeDate: return StoreDate(file, field, column, host);
    default: return StoreValue(file, field, host, hostSize);
  }
}
