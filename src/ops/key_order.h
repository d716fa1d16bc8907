// The handlers that name a key: the starts of a sequence in key order (SETk, SETkk, SETkl,
// SETkkl, RESETk), the start in record order at the record a key value finds (SETfk), the read
// of the record whose key equals the record buffer's (GETk) and KEYINUSE. The SETs only prepare
// the sequence fields of the block; the next NEXT, PREVIOUS or SKIP reads (ops/sequence.h).
// Each answers a host code, engine results mapped once.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// SETk, SETkl (record n, kept for GETSTATE), RESETk (the position's record, its text kept).
[[nodiscard]] int32_t SetKeyOrder(Drv_FCB* file, Drv_KCB* key);
[[nodiscard]] int32_t SetKeyOrderAt(Drv_FCB* file, Drv_KCB* key, int32_t record);
[[nodiscard]] int32_t ResetKeyOrder(Drv_FCB* file, Drv_KCB* key, HostText position);
// SETkk and SETkkl (record n): the key value of the record buffer, under the lowest-value rule.
[[nodiscard]] int32_t SetKeyOrderFrom(Drv_FCB* file, Drv_KCB* key);
[[nodiscard]] int32_t SetKeyOrderFromAt(Drv_FCB* file, Drv_KCB* key, int32_t record);
// SETfk: record order from the record the key value of the record buffer finds.
[[nodiscard]] int32_t SetRecordOrderFromKey(Drv_FCB* file, Drv_KCB* key);
// GETk: the first live record, among the entries holding exactly the record buffer's key value,
// that agrees with the record buffer (35 when there is none). The sequence does not move.
[[nodiscard]] int32_t GetByKey(Drv_FCB* file, Drv_KCB* key);
// KEYINUSE: 0 without a current key, else the current key's 1-based declaration ordinal.
int32_t KeyInUse(const Drv_FCB* file);
