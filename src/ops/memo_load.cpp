#include "ops/memo_load.h"

// The memo transfer (MemoToHost for each memo) is not built yet: the memos are left as they are
// and the memos-loaded flag stays clear, so no write takes the buffers for the record's memos.
int32_t LoadRecordMemos(Drv_FCB* file) {
  (void)file;
  return 0;
}
