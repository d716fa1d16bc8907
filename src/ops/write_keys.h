// The index side of the record writes: the key values of a record, the duplicate check of the
// unique keys with its purge, and the removal and addition of index entries.
//
// A maintained key is an open key that is not an INDEX (Drv_KCB flag 0x20); a unique key is a
// maintained key that does not allow duplicates. Every key value here is the one the index
// stores for a record: the key's expression evaluated over a record image (key size bytes).
// So a write moves exactly the entries whose stored value changes, a computed key included
// (whatever fields its expression reads), and every entry equals what a rebuild or the checker
// computes for its record.
//
// Every index call goes through PrepareIndexCall (ops/sequence.h): the index comparison from the
// file's OEM attribute, and the mark that the index no longer stands where the sequence does. A
// removal of the entry the sequence stands on notes its neighbours first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostif/blocks.h"

// A unique key would be duplicated.
constexpr int32_t kHostDuplicate = 40;

bool KeyIsMaintained(const Drv_KCB* key);
bool KeyIsUnique(const Drv_KCB* key);

// The host code of a lock that stays refused.
constexpr int32_t kHostLockRefused = 32;
// Runs `attempt` until it answers anything but a refused lock (-279), for a short while.
int32_t RetryRefusedLock(int32_t (*attempt)(void*), void* context);

// One value per key of the file (empty for keys that are not maintained).
using RecordKeys = std::vector<std::string>;

// Every maintained key evaluated over the table's record image: 0 or the evaluation's error.
[[nodiscard]] int32_t KeysOfImage(Drv_FCB* file, RecordKeys* keys);

// Whether key `value` of unique key K would collide with a record that exists and is not
// deleted, other than record `exclude` (0: none): every entry of the value is looked at. With
// `purge` the entries of deleted records are removed when no collision is found (they must not
// block a unique key); a collision removes nothing. Reads records into the table's record
// image. 0 (answer in *duplicate) or an engine error.
[[nodiscard]] int32_t CheckDuplicate(Drv_FCB* file, Drv_KCB* key, const std::string& value,
                                     int32_t exclude, bool purge, bool* duplicate);

// The update locks of the indexes a write changes (shared indexes only), taken in declaration
// order and held from the duplicate check to the last insertion: two processes never both find
// a unique value free, and no insertion or removal of the write meets another writer's lock
// half-way (which would leave the write half done). A lock another process holds is tried again
// for a short while; then every lock taken is released and the answer is 32.
class IndexLocks {
 public:
  explicit IndexLocks(Drv_FCB* file) : file_(file) {}
  ~IndexLocks() { Release(); }
  IndexLocks(const IndexLocks&) = delete;
  IndexLocks& operator=(const IndexLocks&) = delete;
  // `which[i]` selects key i (maintained keys only). 0 or 32.
  [[nodiscard]] int32_t Take(const std::vector<bool>& which);
  void Release();

 private:
  Drv_FCB* file_;
  std::vector<int32_t> held_;  // engine handles
};

// Removes the entry (old[i], record) of every key `which` selects; sets each key's re-seek bit
// (the sequence may stand on the entry). A missing entry counts as removed. On failure the
// entries removed so far are added back; 0 or the first failure.
[[nodiscard]] int32_t RemoveKeys(Drv_FCB* file, const RecordKeys& old, const std::vector<bool>& which,
                                 int32_t record);
// Adds the entry (keys[i], record) of every key `which` selects. With `onlyMissing` an entry
// found already (SeekEntry) is not added again. A unique index's refusal (211) answers 40. On
// failure the entries added so far are removed again; 0 or the failure.
[[nodiscard]] int32_t AddKeys(Drv_FCB* file, const RecordKeys& keys, const std::vector<bool>& which,
                              int32_t record, bool onlyMissing = false);
