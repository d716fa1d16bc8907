/*
 * Translates the 32-byte table header and the 32-byte field descriptor between file bytes and
 * structs; multi-byte integers go through the little-endian helpers. Bytes without a named field
 * are treated differently in the two pairs. A header carries its whole image along in raw, so
 * decoding and encoding it again returns the reserved bytes, while a descriptor is rebuilt from
 * zeros and loses them. No value is validated here, and no function reports an error.
 */
#include "table/dbf_format.h"

#include <cstring>

#include "table/byte_codec.h"

namespace {

// Header offsets (see the table in dbf_format.h).
constexpr uint32_t kOffVersion = 0;
constexpr uint32_t kOffYear = 1;
constexpr uint32_t kOffMonth = 2;
constexpr uint32_t kOffDay = 3;
constexpr uint32_t kOffRecordCount = 4;
constexpr uint32_t kOffHeaderLength = 8;
constexpr uint32_t kOffRecordLength = 10;
constexpr uint32_t kOffTransaction = 14;
constexpr uint32_t kOffEncryption = 15;
constexpr uint32_t kOffProductionIndex = 28;
// Ties the last named offset to the header size: 28 + 1 flag byte + 3 reserved bytes = 32.
static_assert(kOffProductionIndex + 1 + 3 == kDbfHeaderSize);

// Descriptor offsets.
constexpr uint32_t kOffName = 0;
constexpr uint32_t kOffType = 11;
constexpr uint32_t kOffLengthLow = 16;
constexpr uint32_t kOffByte17 = 17;
static_assert(kOffType == kOffName + kDbfNameSize);
static_assert(kOffByte17 + 1 + 14 == kDbfDescriptorSize);

}  // namespace

void EncodeDbfHeader(const DbfHeader& header, uint8_t out[kDbfHeaderSize]) {
  // The raw image must go first: it still has the old values of the named fields, which the stores
  // below overwrite.
  std::memcpy(out, header.raw, kDbfHeaderSize);
  out[kOffVersion] = header.version;
  out[kOffYear] = header.year;
  out[kOffMonth] = header.month;
  out[kOffDay] = header.day;
  StoreLe32(out + kOffRecordCount, header.recordCount);
  StoreLe16(out + kOffHeaderLength, header.headerLength);
  StoreLe16(out + kOffRecordLength, header.recordLength);
  out[kOffTransaction] = header.transaction;
  out[kOffEncryption] = header.encryption;
  out[kOffProductionIndex] = header.productionIndex;
}

DbfHeader DecodeDbfHeader(const uint8_t in[kDbfHeaderSize]) {
  DbfHeader header;
  std::memcpy(header.raw, in, kDbfHeaderSize);
  header.version = in[kOffVersion];
  header.year = in[kOffYear];
  header.month = in[kOffMonth];
  header.day = in[kOffDay];
  header.recordCount = LoadLe32(in + kOffRecordCount);
  header.headerLength = LoadLe16(in + kOffHeaderLength);
  header.recordLength = LoadLe16(in + kOffRecordLength);
  header.transaction = in[kOffTransaction];
  header.encryption = in[kOffEncryption];
  header.productionIndex = in[kOffProductionIndex];
  return header;
}

void EncodeDbfDescriptor(const DbfDescriptor& descriptor, uint8_t out[kDbfDescriptorSize]) {
  std::memset(out, 0, kDbfDescriptorSize);
  // A name of 11 characters fills its area without a 0 byte; shorter ones get their padding from
  // the memset.
  std::memcpy(out + kOffName, descriptor.name, strnlen(descriptor.name, kDbfNameSize));
  out[kOffType] = static_cast<uint8_t>(descriptor.type);
  out[kOffLengthLow] = descriptor.lengthLow;
  // A C field of length 300 is stored as byte 16 = 44 and byte 17 = 1, since 1 x 256 + 44 = 300.
  out[kOffByte17] = descriptor.byte17;
}

DbfDescriptor DecodeDbfDescriptor(const uint8_t in[kDbfDescriptorSize]) {
  DbfDescriptor descriptor;
  size_t n = 0;
  while (n < kDbfNameSize && in[kOffName + n] != 0) ++n;
  std::memcpy(descriptor.name, in + kOffName, n);
  // n is at most 11 and name has 12 bytes, so the terminator fits even after a full-length name.
  descriptor.name[n] = '\0';
  descriptor.type = static_cast<char>(in[kOffType]);
  descriptor.lengthLow = in[kOffLengthLow];
  descriptor.byte17 = in[kOffByte17];
  return descriptor;
}
