/*
 * Reads and writes single fields of the selected table's record image in memory; nothing here
 * writes to a file. Each access by index goes through SelectField, which makes the table current
 * and checks the index, and then FieldBytes finds the field's bytes at its offset. Text and raw
 * calls ignore the field type, while the value calls convert by it. Fields have a fixed width, are
 * padded with spaces and carry no terminator, so their length must go along with the pointer. A
 * field of only spaces is blank, which the reading calls report as a positive status rather than
 * an error.
 */
#include "table/fields.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/host_chars.h"
#include "table/dates_numbers.h"

namespace {

constexpr uint32_t kMemoTextWidth = 10;  // "%10lu"

// Selects the table and finds the field; -227 for an index outside the table's fields.
int32_t SelectField(int32_t handle, int32_t index, DbfTable** table, const DbfField** field) {
  // Selection has to come first, because DbfCurrent answers the table that DbfSelect has just
  // chosen.
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  *table = DbfCurrent();
  if (index < 0 || index >= (*table)->fieldCount) return SetEngineError(kErrFieldCount);
  *field = &(*table)->fields[static_cast<size_t>(index)];
  return 0;
}

// The pointer leads straight into the record image, so a write through it changes the record at
// once.
char* FieldBytes(DbfTable* table, const DbfField* field) {
  return reinterpret_cast<char*>(table->recordImage.data()) + field->offset;
}

// A length of 0 counts as blank. Zero bytes do not: only the space character does.
bool AllSpaces(const char* p, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// Fills the field with spaces and copies up to its length of text in from the left; answers
// whether the text had to be cut.
bool StoreLeftAligned(char* field, uint32_t length, const char* text, size_t textLength) {
  // The text must not lie inside the field itself, since the fill would wipe it before the copy.
  // With length 5, "AB" is stored with three spaces after it and answers false, while "ABCDEFG" is
  // stored as "ABCDE" and answers true.
  std::memset(field, ' ', length);
  const bool cut = textLength > length;
  std::memcpy(field, text, cut ? length : textLength);
  return cut;
}

int32_t ReadDate(const char* bytes, uint32_t length, FieldValue* value) {
  // The zero fill leaves a terminator after the copied bytes, which the field itself lacks.
  char text[kDateTextLength + 1] = {};
  const uint32_t n = length < kDateTextLength ? length : kDateTextLength;
  std::memcpy(text, bytes, n);
  // A D field of another length than 8 is no date of this engine's form.
  if (length != kDateTextLength) return SetEngineError(kErrInvalidDate);
  int32_t y = 0, m = 0, d = 0;
  int32_t r = ParseDate(text, kEngineDateFormat, &y, &m, &d);
  if (r < 0) return r;
  return FormatDate(y, m, d, kEngineDateFormat, value->text);
}

// A stored 'Y' gives 1 and 'n' gives 0, and the raw bytes 1 and 0 are accepted as well. An unknown
// byte is not an error, so callers should set logical beforehand if they need to notice that case.
int32_t ReadLogical(const char* bytes, FieldValue* value) {
  switch (static_cast<unsigned char>(bytes[0])) {
    case 'T': case 't': case 'Y': case 'y': case 1:
      value->logical = 1;
      break;
    case 'F': case 'f': case 'N': case 'n': case 0:
      value->logical = 0;
      break;
    default:
      break;  // the caller's value stays
  }
  return 0;
}

// A memo field's number as a block: numbers beyond the 32-bit range (a damaged field) become
// the nearest 32-bit value, which no memo file reaches, instead of wrapping onto a real block.
int32_t MemoBlockOf(int64_t number) {
  // For example 4294967297 would wrap to block 1 in a plain cast, but becomes 2147483647 here.
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(number);
}

int32_t PutDate(char* field, uint32_t length, const char* text) {
  // Text made only of spaces blanks the field without being parsed. An empty string goes on to
  // ParseDate, whose blank-date answer leads to the same stored result.
  if (text[0] != '\0' && AllSpaces(text, static_cast<uint32_t>(std::strlen(text)))) {
    std::memset(field, ' ', length);
    return 0;
  }
  int32_t y = 0, m = 0, d = 0;
  int32_t r = ParseDate(text, kEngineDateFormat, &y, &m, &d);
  if (r == kStatusBlankDate) {
    std::memset(field, ' ', length);
    return SetEngineError(0);
  }
  if (r < 0) return r;
  // Parsing and formatting both finish before the field is touched, so a refused date leaves the
  // old bytes in place.
  char digits[kDateTextLength + 1];
  r = FormatDate(y, m, d, kEngineDateFormat, digits);
  if (r < 0) return r;
  StoreLeftAligned(field, length, digits, kDateTextLength);
  return 0;
}

// The many accepted spellings are stored as one of three characters: 'y' or 1 becomes 'T', 'n' or
// 0 becomes 'F', and '?' becomes a space, which DbfGetFieldValue turns back into '?'. Other values
// are refused with -233 and the field keeps its content.
int32_t PutLogical(char* field, uint32_t length, uint8_t logical) {
  char stored;
  switch (logical) {
    case 'T': case 't': case 'Y': case 'y': case 1:
      stored = 'T';
      break;
    case 'F': case 'f': case 'N': case 'n': case 0:
      stored = 'F';
      break;
    case ' ': case '?':
      stored = ' ';
      break;
    default:
      return SetEngineError(kErrBadData);
  }
  std::memset(field, ' ', length);
  if (length > 0) field[0] = stored;
  return 0;
}

int32_t PutMemoBlock(char* field, uint32_t length, int32_t block) {
  // The block number is written as an unsigned 32-bit number so that every build writes the
  // same text; a negative number then does not read back and is refused.
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%10" PRIu32, static_cast<uint32_t>(block));
  // The text is at least 10 characters wide, so a field shorter than that refuses even block 37,
  // which is written as eight spaces and "37".
  if (n < 0 || static_cast<uint32_t>(n) > length) return SetEngineError(kErrBadData);
  // Block -1 is printed as 4294967295, which fits ten characters but differs from -1 when read
  // back, so it ends here.
  if (ReadIntegerText(text, static_cast<uint32_t>(n)) != block) return SetEngineError(kErrBadData);
  StoreLeftAligned(field, length, text, static_cast<size_t>(n));
  return 0;
}

int32_t PutNumber(char* field, const DbfField* f, double number) {
  char text[256];
  // The longest accepted field, 255 characters, plus the terminator just fills the 256-byte
  // buffer.
  if (f->length < 1 || f->length > 255) return SetEngineError(kErrBadData);
  if (FormatNumber(number, f->length, f->decimals, ' ', text) != kNumberFits) {
    // A field too narrow to show 0 with its decimals (N 2,2) stores 0 as a blank field, which
    // reads back as 0; any other value that does not fit is refused.
    if (number != 0.0) return SetEngineError(kErrBadData);
    text[0] = '\0';
  }
  const size_t n = std::strlen(text);
  // The limit is tested on the number read back from the text, so it applies to what the field
  // will really hold and not to the double passed in.
  if (ReadNumberText(text, static_cast<uint32_t>(n)) > f->maxValue) {
    return SetEngineError(kErrBadData);
  }
  StoreLeftAligned(field, static_cast<uint32_t>(f->length), text, n);
  return 0;
}

}  // namespace

int32_t DbfGetFieldText(int32_t handle, int32_t field, char* out, uint32_t outSize) {
  DbfTable* table = nullptr;
  const DbfField* f = nullptr;
  int32_t r = SelectField(handle, field, &table, &f);
  if (r < 0) return r;
  const uint32_t length = static_cast<uint32_t>(f->length);
  // The terminator needs one byte more than the field, so a field of 8 characters asks for an
  // outSize of at least 9.
  if (out == nullptr || outSize < length + 1) return SetEngineError(kErrFieldLength);
  const char* bytes = FieldBytes(table, f);
  std::memcpy(out, bytes, length);
  out[length] = '\0';
  // A blank field still delivers its spaces; trailing spaces are not trimmed in any case. The
  // status 212 is positive, so a test for negative values treats it as success.
  return SetEngineError(AllSpaces(bytes, length) ? kStatusBlankField : 0);
}

int32_t DbfGetFieldValue(int32_t handle, int32_t field, FieldValue* value) {
  DbfTable* table = nullptr;
  const DbfField* f = nullptr;
  int32_t r = SelectField(handle, field, &table, &f);
  if (r < 0) return r;
  const uint32_t length = static_cast<uint32_t>(f->length);
  const char* bytes = FieldBytes(table, f);
  const bool blank = AllSpaces(bytes, length);
  // The type is set before conversion, so it tells the caller which member to read, and it is
  // already written when a later step fails.
  value->type = f->type;
  switch (f->type) {
    case 'C':
      // Tables of other programs may have longer C fields than a FieldValue holds.
      if (length > static_cast<uint32_t>(kDbfMaxCharLength)) return SetEngineError(kErrFieldLength);
      std::memcpy(value->text, bytes, length);
      value->text[length] = '\0';
      break;
    case 'D':
      // A blank date is no error: it gives a text of spaces, which DbfPutFieldValue stores as
      // blank again.
      if (blank) {
        std::memset(value->text, ' ', kDateTextLength);
        value->text[kDateTextLength] = '\0';
      } else {
        r = ReadDate(bytes, length, value);
        if (r < 0) return r;
      }
      break;
    case 'L':
      if (blank) {
        value->logical = '?';
      } else if (length > 0) {
        ReadLogical(bytes, value);
      }
      break;
    case 'M':
      value->memoBlock = blank ? 0 : MemoBlockOf(ReadIntegerText(bytes, length));
      break;
    default:  // N, F
      value->number = blank ? 0.0 : ReadNumberText(bytes, length);
      break;
  }
  // This status is the only way to tell a blank number or memo field from a stored 0, as both
  // deliver 0.
  return SetEngineError(blank ? kStatusBlankField : 0);
}

int32_t DbfPutFieldRaw(int32_t handle, int32_t field, const void* bytes, uint32_t size) {
  DbfTable* table = nullptr;
  const DbfField* f = nullptr;
  int32_t r = SelectField(handle, field, &table, &f);
  if (r < 0) return r;
  const uint32_t length = static_cast<uint32_t>(f->length);
  // A larger buffer is accepted and its surplus ignored, but a shorter one is refused because the
  // copy always takes the full field length. The bytes are not checked against the field type.
  if (bytes == nullptr || size < length) return SetEngineError(kErrFieldLength);
  std::memcpy(FieldBytes(table, f), bytes, length);
  return SetEngineError(0);
}

// The text goes in from the left whatever the field type, so numbers are neither right-aligned nor
// checked here. Text that is too long is still stored, cut to the field, and answers 205.
int32_t DbfPutFieldText(int32_t handle, int32_t field, const char* text) {
  DbfTable* table = nullptr;
  const DbfField* f = nullptr;
  int32_t r = SelectField(handle, field, &table, &f);
  if (r < 0) return r;
  if (text == nullptr) return SetEngineError(kErrNullParameter);
  const bool cut = StoreLeftAligned(FieldBytes(table, f), static_cast<uint32_t>(f->length), text,
                                    std::strlen(text));
  return SetEngineError(cut ? kStatusTruncated : 0);
}

int32_t DbfPutFieldValue(int32_t handle, int32_t field, const FieldValue* value) {
  DbfTable* table = nullptr;
  const DbfField* f = nullptr;
  int32_t r = SelectField(handle, field, &table, &f);
  if (r < 0) return r;
  if (value == nullptr) return SetEngineError(kErrNullParameter);
  char* bytes = FieldBytes(table, f);
  const uint32_t length = static_cast<uint32_t>(f->length);
  // The table's own field type decides which member is used; value->type is not looked at.
  switch (f->type) {
    case 'C': {
      // The bounded length keeps the read inside value->text even when the caller left no
      // terminator.
      const bool cut = StoreLeftAligned(bytes, length, value->text,
                                        strnlen(value->text, sizeof value->text));
      return SetEngineError(cut ? kStatusTruncated : 0);
    }
    case 'D': {
      // PutDate measures its text with strlen, so it gets a copy whose last byte is forced to a
      // terminator; the caller's value stays unchanged.
      char text[sizeof value->text];
      std::memcpy(text, value->text, sizeof text);
      text[sizeof text - 1] = '\0';
      r = PutDate(bytes, length, text);
      break;
    }
    case 'L':
      r = PutLogical(bytes, length, value->logical);
      break;
    case 'M':
      r = PutMemoBlock(bytes, length, value->memoBlock);
      break;
    default:  // N, F
      r = PutNumber(bytes, f, value->number);
      break;
  }
  return SetEngineError(r < 0 ? r : 0);
}

// Each output may be null when it is not wanted. A name buffer must hold kDbfNameSize + 1 bytes,
// as that many are always copied.
int32_t DbfFieldInfo(int32_t handle, int32_t field, char name[kDbfNameSize + 1], char* type,
                     int32_t* length, int32_t* decimals) {
  DbfTable* table = nullptr;
  const DbfField* f = nullptr;
  int32_t r = SelectField(handle, field, &table, &f);
  if (r < 0) return r;
  if (name) std::memcpy(name, f->name, kDbfNameSize + 1);
  if (type) *type = f->type;
  if (length) *length = f->length;
  if (decimals) *decimals = f->decimals;
  return SetEngineError(0);
}

int32_t DbfFindField(int32_t handle, const char* name, int32_t* field) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  if (name == nullptr || field == nullptr) return SetEngineError(kErrFieldName);
  const DbfTable* table = DbfCurrent();
  // Only the first kDbfNameSize characters count, so a longer name finds the field that its
  // leading part names. An empty name is refused with -228, the same answer as for a name that is
  // not found.
  const size_t n = strnlen(name, kDbfNameSize);
  if (n == 0) return SetEngineError(kErrFieldName);
  char upper[kDbfNameSize];
  for (size_t k = 0; k < n; ++k) {
    // The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is
    // signed.
    upper[k] = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(name[k])));
  }
  // The buffer has no terminator, so its length is passed along. The field's index is then its
  // distance from the start of the fields array.
  const DbfField* found = table->FieldNamed(upper, n);
  if (found == nullptr) return SetEngineError(kErrFieldName);
  *field = static_cast<int32_t>(found - table->fields.data());
  return SetEngineError(0);
}
