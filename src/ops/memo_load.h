// The memos of a record on their way to the host, as one step of a record load: the call point
// of the memo transfer (driver/memo_transfer.h, LoadRecordMemos). Reads call it after the
// fields, unless the one-shot no-memo flag is set.
#pragma once

#include "driver/memo_transfer.h"
