// CREATE: the declared file set written to disk, every file closed afterwards.
//
//   54  the file may not be created (attribute 0x04 clear)      52  the file is open
//   the options; the table name's completion code
//   memos are paired with their pointer fields first (47, 75): nothing is made for a set whose
//   memos could never be opened
//   75  a faulty column list, or a declaration-shaped failure of the table engine (-227 to
//       -232); other failures of the table (disk full, no permission) their mapped codes
//   each key that is not dynamic, in order: prepared (name, expression, type and length), then
//   38 with a message box when its short name agrees with an earlier key's in the first 8
//   characters, or its completed index file name equals an earlier one's ignoring case;
//   otherwise its index file is created
//   the memo file, when everything before succeeded
// After an engine failure (a negative code) the files this CREATE made are removed again, and
// only those: a file that existed and could not be replaced stays as it was. Other failures
// (38, 75, ...) leave what was made. The block is destroy-pending afterwards, so that the next
// OPEN starts from a fresh block.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

[[nodiscard]] int32_t CreateFileSet(Drv_FCB* file);
