// The handlers that bring a declared file set into use and out of it again: OPEN and SHARE (one
// handler), CLOSE, and NAME. A file set is the DBF table, one NTX index per KEY or INDEX that is
// not dynamic, and the DBT memo file when the declaration has memos.
//
// Engine handles in the block (the table 0xa5, the memo file 0xc5, each key's index) are -1
// whenever nothing is open there: they are set to -1 when the block is built and again after
// every close. CLOSE closes only what is open, so it may run any number of times: after a
// failed OPEN, and once more in the DESTROY of a stale block, it never reaches a handle that
// another file has been given since.
//
// Each handler answers a host code: every engine result passes once through MapEngineError.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// OPEN and SHARE with the host's access mode (ops/access_mode.h):
//   45  the block has no file name          90  a remote link is registered (remoteActive)
//   the table name's completion code        the options (their outcome is ignored)
//   the table with the access mode's flags joined with the option flags; the size warning 207
//   counts as success; a RECOVER of the driver string recalls the deleted records now (its
//   failure is reported and does not fail the OPEN)
//   the declared fields against the table's columns
//   each key that is not dynamic, in order: its marks, its NAME, its index file name, the index
//   (a missing file answers 46; the size warning 207 adopts it), the index against the key
//   the memos with their pointer fields (47 for a memo without one), the memo file (73 missing)
// On any failure everything opened is closed again (the CLOSE handler), so the file is left
// closed. The access mode, the status bits and the activation are the dispatcher's, on success.
[[nodiscard]] int32_t OpenFileSet(Drv_FCB* file, int32_t accessMode, bool remoteActive);

// CLOSE: the memo file, every key's index (a dynamic index's file is deleted), the table and with
// it the status bits of the access mode; frees the key texts and marks, the memo file name, the
// scratch buffer, the key value buffer and the WATCH copy, and marks the block destroy-pending so
// that the next operation starts from a fresh block. The answer is the table's close result, else the first failure of the others.
[[nodiscard]] int32_t CloseFileSet(Drv_FCB* file);

// NAME: the completed name of an open file; on a closed file the HostFile's name as declared
// (length -1: NUL-terminated; -2: the first byte holds the length). 0, or 45 for a malformed
// name. The answer points into the block or the HostFile and stays valid during the call.
[[nodiscard]] int32_t FileNameAnswer(const Drv_FCB* file, const char** text, int32_t* length);
