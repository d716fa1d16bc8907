// The memos of a record on their way to the host, as one step of a record load: the call point
// of the memo transfer. Reads call it after the fields, unless the one-shot no-memo flag is set.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// Loads every memo of the table's current record into its host buffer and, when all are
// loaded, sets the block's memos-loaded flag (kEngineMemosLoaded), which the caller has
// cleared. 0 or the first failure.
[[nodiscard]] int32_t LoadRecordMemos(Drv_FCB* file);
