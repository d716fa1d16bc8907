/*
 * Keeps the entries of a file's open indexes in step with one record: computes its key values,
 * looks for duplicates, locks the indexes, and removes or adds entries. Key values travel in a
 * RecordKeys with one slot per key block, and the `which` flags use the same numbering, so both
 * must cover keyCount. RemoveKeys and AddKeys take no locks themselves; IndexLocks does that
 * separately. Each undoes its own partial work through the other when an index call fails, and
 * reports the first failure, not the result of the undo.
 */
#include "ops/write_keys.h"

#include <cstring>

#include "expr/evaluator.h"
#include "hostif/timing.h"
#include "index/keys.h"
#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "index/search.h"
#include "index/update.h"
#include "ops/sequence.h"
#include "table/dbf_records.h"
#include "table/engine_error.h"

namespace {

// How long a lock that another process holds is tried again, in the host clock's hundredths
// of a second.
constexpr int32_t kLockPatience = 200;

uint32_t Length(const std::string& value) { return static_cast<uint32_t>(value.size()); }

// A seek buffer: the value and room for the key the engine delivers.
std::string SeekBuffer(const Drv_KCB* key, const std::string& value) {
  std::string buffer = value;
  size_t size = value.size() > static_cast<size_t>(key->keyLength) ? value.size()
                                                                    : static_cast<size_t>(key->keyLength);
  // The longer of the two lengths is the base, so the value is never cut: a 3-byte value under a
  // 10-byte key gives 11 + kNtxMaxKeySize bytes, zero after the value.
  buffer.resize(size + 1 + kNtxMaxKeySize, '\0');
  return buffer;
}

// Compares only the value's own length, so a value shorter than the key matches every entry that
// begins with it.
bool Delivered(const std::string& buffer, const std::string& value) {
  return std::memcmp(buffer.data(), value.data(), value.size()) == 0;
}

// The records of every entry whose key is `value`, in index order.
int32_t EntriesOf(Drv_FCB* file, Drv_KCB* key, const std::string& value,
                  std::vector<int32_t>* records) {
  PrepareIndexCall(file, key);
  std::string buffer = SeekBuffer(key, value);
  uint32_t recno = 0;
  int32_t r = NtxSeek(key->index, buffer.data(), Length(value), &recno, kSeekPrefix);
  if (r < 0) return r;
  // A move answers 0 or, on a shared index whose entry another process removed, 204 with the
  // next entry; any other status (the last entry delivered again, an empty index) ends the walk.
  // An index never holds more entries than a walk of 2^31 steps, and each record is taken once.
  while ((r == 0 || r == kStatusNotFound) && Delivered(buffer, value)) {
    const int32_t record = static_cast<int32_t>(recno);
    if (!records->empty() && records->back() == record) break;
    records->push_back(record);
    r = NtxNext(key->index, buffer.data(), &recno);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace

// The handle test comes on top of the open bit because the index calls here take key->index as it
// is.
bool KeyIsMaintained(const Drv_KCB* key) {
  return (key->flags & kKeyFlagIndex) == 0 && (key->state & kKeyStateOpen) != 0 && key->index >= 0;
}

bool KeyIsUnique(const Drv_KCB* key) {
  return KeyIsMaintained(key) && (key->flags & kKeyFlagDuplicates) == 0;
}

// Computes the keys from the table's current record, so that record must still be the wanted one.
// Keys that are not maintained keep an empty string, which holds the slot numbers in line with
// file->keys.
int32_t KeysOfImage(Drv_FCB* file, RecordKeys* keys) {
  keys->assign(static_cast<size_t>(file->keyCount > 0 ? file->keyCount : 0), std::string());
  // No key is passed: only the collation matters here, and no index is marked as moved.
  PrepareIndexCall(file, nullptr);
  for (int32_t i = 0; file->keys && i < file->keyCount; ++i) {
    Drv_KCB* key = &file->keys[i];
    if (!KeyIsMaintained(key)) continue;
    int32_t r = NtxKeyFromRecord(file->table, key->index, &(*keys)[static_cast<size_t>(i)]);
    if (r < 0) return r;
  }
  return 0;
}

// Entries of deleted records do not count as duplicates. With entries for records 5 (deleted) and
// 9 (live) and `exclude` 9, there is no duplicate, and `purge` removes the entry of 5. Reading the
// candidates changes the table's current record.
int32_t CheckDuplicate(Drv_FCB* file, Drv_KCB* key, const std::string& value, int32_t exclude,
                       bool purge, bool* duplicate) {
  *duplicate = false;
  if (!KeyIsUnique(key)) return 0;
  std::vector<int32_t> records;
  int32_t r = EntriesOf(file, key, value, &records);
  if (r < 0) return r;
  std::vector<int32_t> stale;
  for (int32_t record : records) {
    if (record == exclude) continue;
    r = DbfReadRecord(file->table, record);
    if (r < 0) return r;
    if (r == kStatusDeleted) {
      stale.push_back(record);
      continue;
    }
    *duplicate = true;
    // The first live record settles the answer, so nothing is purged, not even stale entries
    // already found.
    return 0;
  }
  if (!purge) return 0;
  // Deletion waits until the walk and the record checks are over, so a duplicate found late leaves
  // the index unchanged.
  for (int32_t record : stale) {
    if (file->sequenceKey == key && file->sequenceRecord == record) NoteSequenceNeighbours(file, key);
    PrepareIndexCall(file, key);
    r = NtxDeleteKey(key->index, value.data(), Length(value), static_cast<uint32_t>(record));
    if (r < 0) return r;
  }
  return 0;
}

// Makes at least one attempt; only kErrLockRefused is tried again, any other result returns at
// once.
int32_t RetryRefusedLock(int32_t (*attempt)(void*), void* context) {
  const int32_t start = HostClock();
  int32_t r = attempt(context);
  while (r == kErrLockRefused && HostClock() - start < kLockPatience) {
    Kex$DELAY(1000);
    r = attempt(context);
  }
  return r;
}

// All or nothing: one failure gives back the locks already held, and whatever the engine's error
// was, the caller gets kHostLockRefused.
int32_t IndexLocks::Take(const std::vector<bool>& which) {
  for (int32_t i = 0; file_->keys && i < file_->keyCount; ++i) {
    Drv_KCB* key = &file_->keys[i];
    if (!which[static_cast<size_t>(i)] || !KeyIsMaintained(key)) continue;
    PrepareIndexCall(file_, key);
    int32_t r = RetryRefusedLock(
        [](void* handle) { return NtxLock(*static_cast<int32_t*>(handle)); }, &key->index);
    if (r < 0) {
      Release();
      return kHostLockRefused;
    }
    held_.push_back(key->index);
  }
  return 0;
}

void IndexLocks::Release() {
  for (int32_t handle : held_) (void)NtxUnlock(handle);
  // Emptying the list makes a second Release do nothing.
  held_.clear();
}

int32_t RemoveKeys(Drv_FCB* file, const RecordKeys& old, const std::vector<bool>& which,
                   int32_t record) {
  std::vector<bool> removed(which.size(), false);
  for (int32_t i = 0; file->keys && i < file->keyCount; ++i) {
    Drv_KCB* key = &file->keys[i];
    if (!which[static_cast<size_t>(i)] || !KeyIsMaintained(key)) continue;
    const std::string& value = old[static_cast<size_t>(i)];
    // The sequence may stand on this entry: its neighbours are noted for the next step.
    if (file->sequenceKey == key && file->sequenceRecord == record) NoteSequenceNeighbours(file, key);
    key->state = static_cast<uint8_t>(key->state | kKeyStateResearch);
    PrepareIndexCall(file, key);
    int32_t r = NtxDeleteKey(key->index, value.data(), Length(value), static_cast<uint32_t>(record));
    // Only the entries taken out so far are put back. Each undo covers fewer keys than the call
    // that failed, so the mutual calls of RemoveKeys and AddKeys come to an end.
    if (r < 0) {
      (void)AddKeys(file, old, removed, record, true);
      return r;
    }
    // An entry that was not there is not marked, otherwise the undo would add one that never
    // existed.
    removed[static_cast<size_t>(i)] = r != kStatusNotFound && r != kStatusEmpty;
  }
  return 0;
}

int32_t AddKeys(Drv_FCB* file, const RecordKeys& keys, const std::vector<bool>& which,
                int32_t record, bool onlyMissing) {
  std::vector<bool> added(which.size(), false);
  for (int32_t i = 0; file->keys && i < file->keyCount; ++i) {
    Drv_KCB* key = &file->keys[i];
    if (!which[static_cast<size_t>(i)] || !KeyIsMaintained(key)) continue;
    const std::string& value = keys[static_cast<size_t>(i)];
    if (onlyMissing) {
      std::string buffer = SeekBuffer(key, value);
      uint32_t recno = static_cast<uint32_t>(record);
      PrepareIndexCall(file, key);
      int32_t found = NtxSeek(key->index, buffer.data(), Length(value), &recno, kSeekEntry);
      if (found < 0) {
        (void)RemoveKeys(file, keys, added, record);
        return found;
      }
      // Key and record number must both match. An entry already present stays out of `added`, so a
      // later failure does not remove it.
      if (found == 0 && recno == static_cast<uint32_t>(record) && Delivered(buffer, value)) continue;
    }
    PrepareIndexCall(file, key);
    int32_t r = NtxAddKey(key->index, value.data(), Length(value), static_cast<uint32_t>(record));
    // A refusal by a unique key becomes the host's duplicate status, which then stops the loop and
    // undoes the earlier additions as an engine failure does.
    if (r == kStatusUniqueRefused && KeyIsUnique(key)) r = kHostDuplicate;
    if (r < 0 || r == kHostDuplicate) {
      (void)RemoveKeys(file, keys, added, record);
      return r;
    }
    added[static_cast<size_t>(i)] = true;
  }
  return 0;
}
