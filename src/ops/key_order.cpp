#include "ops/key_order.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/engine_errors.h"
#include "driver/key_names.h"
#include "driver/key_values.h"
#include "index/search.h"
#include "ops/sequence.h"

namespace {

constexpr int32_t kHostNoRecord = 35;
constexpr int32_t kStatusNear = 204;
constexpr int32_t kPositionOutOfRange = INT32_MAX;

// The host's lowest value of a double field, which an index that orders negative numbers above
// positive ones would place after every positive number.
constexpr uint64_t kLowestDoubleBits = 0xFFEFFFFFFFFFFFE3ull;

void StartKeyOrder(Drv_FCB* file, Drv_KCB* key, int32_t record) {
  file->sequenceKey = key;
  file->sequenceRecord = record;
  file->currentKey = key;
}

// The key value of the record buffer into the sequence key value (key length bytes and a
// terminator).
int32_t KeepSequenceValue(Drv_FCB* file, Drv_KCB* key, const std::string& value) {
  if (ReserveSequenceKey(file, key) != 0) return kHostNoMemory;
  std::memset(file->sequenceKeyValue, 0, static_cast<size_t>(key->keyLength) + 1);
  std::memcpy(file->sequenceKeyValue, value.data(),
              value.size() < static_cast<size_t>(key->keyLength) ? value.size()
                                                                 : static_cast<size_t>(key->keyLength));
  return 0;
}

// The key value of the record buffer. With `lowest`, under the lowest-value rule: a marked
// double component that holds the host's lowest value counts as 0.0; the record buffer is left
// as it was (the field is replaced only while the value is built).
int32_t RecordKeyValue(Drv_FCB* file, Drv_KCB* key, bool lowest, std::string* value) {
  PrepareIndexCall(file, key);
  struct Replaced {
    uint8_t* at;
    uint8_t bytes[8];
  };
  std::vector<Replaced> replaced;
  if (lowest && key->lowestRule && key->marks) {
    for (int32_t i = 0; i < key->componentCount; ++i) {
      const Drv_FLD* field = key->components[i].field;
      if (!key->marks[i] || !field || field->type != kHostTypeDouble) continue;
      uint8_t* at = file->recordBuffer + field->offset;
      uint64_t bits = 0;
      std::memcpy(&bits, at, sizeof bits);
      if (bits != kLowestDoubleBits) continue;
      Replaced r{at, {}};
      std::memcpy(r.bytes, at, sizeof r.bytes);
      replaced.push_back(r);
      const double zero = 0.0;
      std::memcpy(at, &zero, sizeof zero);
    }
  }
  int32_t r = BuildKeyValue(file, key, value);
  for (const Replaced& back : replaced) std::memcpy(back.at, back.bytes, sizeof back.bytes);
  return r;
}

int32_t SetFromValue(Drv_FCB* file, Drv_KCB* key, int32_t record, bool lowest) {
  std::string value;
  int32_t r = RecordKeyValue(file, key, lowest, &value);
  if (r != 0) return MapEngineError(file, r);
  r = KeepSequenceValue(file, key, value);
  if (r != 0) return r;
  StartKeyOrder(file, key, record);
  return 0;
}

}  // namespace

int32_t SetKeyOrder(Drv_FCB* file, Drv_KCB* key) {
  (void)ReserveSequenceKey(file, key);  // a failure surfaces at the next read
  StartKeyOrder(file, key, 0);
  return 0;
}

int32_t SetKeyOrderAt(Drv_FCB* file, Drv_KCB* key, int32_t record) {
  (void)ReserveSequenceKey(file, key);
  StartKeyOrder(file, key, record);
  file->setRecordNumber = record;
  return 0;
}

int32_t ResetKeyOrder(Drv_FCB* file, Drv_KCB* key, HostText position) {
  int32_t record = 0;
  if (!ParsePosition(position, &record)) record = kPositionOutOfRange;
  (void)ReserveSequenceKey(file, key);
  StartKeyOrder(file, key, record);
  return KeepResetPosition(file, position);
}

int32_t SetKeyOrderFrom(Drv_FCB* file, Drv_KCB* key) { return SetFromValue(file, key, 0, true); }

int32_t SetKeyOrderFromAt(Drv_FCB* file, Drv_KCB* key, int32_t record) {
  file->setRecordNumber = record;
  return SetFromValue(file, key, record, true);
}

int32_t SetRecordOrderFromKey(Drv_FCB* file, Drv_KCB* key) {
  int32_t r = SetFromValue(file, key, 0, false);
  if (r != 0) return r;
  file->currentKey = nullptr;
  file->setFkKey = key->hostKey;
  return 0;
}

int32_t GetByKey(Drv_FCB* file, Drv_KCB* key) {
  if (!(key->state & kKeyStateOpen)) return kHostBadKey;
  std::string wanted;
  int32_t r = RecordKeyValue(file, key, false, &wanted);
  if (r != 0) return MapEngineError(file, r);
  wanted.resize(static_cast<size_t>(key->keyLength), ' ');
  const bool computed = KeyIsComputed(key);
  const std::string* match = computed ? &wanted : nullptr;

  std::string buffer(wanted);
  buffer.push_back('\0');
  uint32_t record = 0;
  PrepareIndexCall(file, key);
  r = NtxSeek(key->index, buffer.data(), static_cast<uint32_t>(key->keyLength), &record,
              kSeekEqual);
  if (r < 0) return MapEngineError(file, r);
  if (r != 0) return kHostNoRecord;
  r = GetRecordMatching(file, key, static_cast<int32_t>(record), match);
  while (r == kHostNoRecord) {
    std::string next(static_cast<size_t>(key->keyLength) + 1, '\0');
    PrepareIndexCall(file, key);
    int32_t m = NtxNext(key->index, next.data(), &record);
    // Any status but 0 ends the walk (at the last entry the move answers 203 and delivers the
    // same entry again); on a shared index 204 says the entry was deleted meanwhile and the move
    // delivered the one after it.
    if (m != 0 && m != kStatusNear) break;
    if (std::memcmp(next.data(), wanted.data(), wanted.size()) != 0) break;
    r = GetRecordMatching(file, key, static_cast<int32_t>(record), match);
  }
  if (r == kHostNoRecord) return kHostNoRecord;
  return MapEngineError(file, r);
}

int32_t KeyInUse(const Drv_FCB* file) {
  if (!file->currentKey || !file->keys) return 0;
  return static_cast<int32_t>(file->currentKey - file->keys) + 1;
}
