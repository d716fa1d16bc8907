// The handlers of record access in file order: starting a sequence in record-number order
// (SETf, SETfl, RESETf), stepping it (NEXT, PREVIOUS, SKIP), testing its ends (BOF, EOF),
// reading a record by number or position (GETfl, GETkl, REGETf, REGETk) and the queries on the
// current record and the table (POINTERf/k, POSITIONf/k, RECORDSf/k, RECORDSGT, BYTES, NOMEMO).
// Each answers a host code (engine results mapped once); an answer value goes to *answer.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

[[nodiscard]] int32_t SetRecordOrder(Drv_FCB* file);                      // SETf
[[nodiscard]] int32_t SetRecordOrderAt(Drv_FCB* file, int32_t record);    // SETfl
[[nodiscard]] int32_t ResetRecordOrder(Drv_FCB* file, HostText position);  // RESETf
// NEXT (+1) and PREVIOUS (-1): the hold steps around a read of the sequence.
[[nodiscard]] int32_t ReadNext(Drv_FCB* file, int32_t direction);
// SKIP: n steps (backwards for n < 0), stopping at the first that fails; always 0.
[[nodiscard]] int32_t SkipRecords(Drv_FCB* file, int32_t count);
// BOF (-1) and EOF (+1): *answer 0 when a record lies that way, else 1; 33 is no error.
[[nodiscard]] int32_t PeekEnd(Drv_FCB* file, int32_t direction, intptr_t* answer);
// GETfl, GETkl: record n (n <= 0: 35). REGETf, REGETk: the position's record.
[[nodiscard]] int32_t GetByNumber(Drv_FCB* file, int32_t record);
[[nodiscard]] int32_t GetByPosition(Drv_FCB* file, HostText position);
// POINTERf/k: the current record (after SKIP: the record SKIP reached).
int32_t CurrentRecordNumber(const Drv_FCB* file);
// POSITIONf/k: the same as decimal text in *text.
void CurrentPosition(const Drv_FCB* file, std::string* text);
// RECORDSf/k: the record count (0 and the code on failure).
[[nodiscard]] int32_t CountRecords(Drv_FCB* file, intptr_t* answer);
// RECORDSGT(n): 1 when the count is greater than n (unsigned), else 0; never an error.
intptr_t RecordsGreaterThan(Drv_FCB* file, int32_t n);
// BYTES: the record length when the host's status bit 0x0002 is set, else count x length,
// computed in 64 bits and answered unsigned (saturated at the answer's width).
[[nodiscard]] int32_t CountBytes(Drv_FCB* file, uintptr_t* answer);
// NOMEMO: the next read leaves the memos alone.
void SkipMemosOnce(Drv_FCB* file);
