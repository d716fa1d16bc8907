// The key type and length of a host key, learnt by evaluating its expression over sample values,
// and the negative-order test of keys over numbers.
//
// Samples, stored into the columns of the key's components in the open table's record image:
//   C  "A" repeated for the host field's size   D  "19640820"   N, F  1.0   L  "T"
// Any other column type has no sample: 47 ("Invalid Key type " and the letter on the trace).
// The key type is the value's type letter (N for a float, which the index encodes as a number)
// and the key length its length (a logical or memo value is no key: 47, with the trace line); a
// key of one numeric field whose expression has no "(" is N with the column's length. Character
// samples are letters, so trimming functions keep the full length: TRIM(NAME) over a
// 20-character field is C 20, NAME+DTOS(ORDDATE) C 28.
//
// The record image is put back as it was after every evaluation over samples, so that the
// current record of an open table is never changed by a key's set-up.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// The type and length the key's expression gives over the samples, without changing the key.
// 0, 47 (no sample, or an evaluation that fails or gives no key type) or the table's errors.
[[nodiscard]] int32_t InferredKeyType(Drv_FCB* file, const Drv_KCB* key, int32_t* type,
                                      int32_t* length);

// Sets the key type and key length from InferredKeyType. A key whose NAME gave a type keeps it
// only when the expression gives that type: otherwise 47 and the key is unchanged (an index of
// another type could never be opened with the declaration). 0 or the error.
[[nodiscard]] int32_t InferKeyType(Drv_FCB* file, Drv_KCB* key);

// For a key that is not N with a component over a decimal-family host field (types 9, 10, 11):
// each component over a double (type 9) is set to 1.0 and then to the most negative value its
// column shows, and the key is evaluated for both; when the negative key compares greater byte by
// byte, negative values would sort after positive ones, and the component's mark (allocated when
// missing, one byte per component) and the key's summary mark (0x36) are set to 1.
void NegativeOrderTest(Drv_FCB* file, Drv_KCB* key);
