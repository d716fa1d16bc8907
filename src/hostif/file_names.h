// File-name helpers of the host stand-in.
//
// Names from DOS and Windows programs are often upper case on disk (CUST.DBF) while users type
// lower case, and default extensions are completed in upper case. drv_ChkName therefore
// resolves each part of a name without regard to (ASCII) case when the exact name does not
// exist; when several names differ only in case, the smallest in byte order wins (CUST.DBF
// before cust.dbf). '/' and '\' both separate directories; the output uses '/'.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the output buffer drv_ChkName fills, terminating NUL included.
constexpr size_t kDrvNameSize = 4096;

extern "C" {
// Completes `name` into `output` (kDrvNameSize bytes): '\' becomes '/'; when the last part has
// no '.', the default extension is added in upper case (".DBF" and "DBF" alike; null or ""
// adds none); then the name is resolved case-insensitively (above). A name that exists in no
// case keeps its completed form, which is the name a created file gets. `flag` is reserved by
// the host and ignored. Answers 0, or host code 45 (invalid filename) for a null or empty name,
// a name with nothing after its last separator, or a result that does not fit the buffer
// (output is then "").
int32_t drv_ChkName(const char* name, char* output, const char* extension, int32_t flag);

// Copies (rename = 0) or renames (rename != 0) one file. A rename never replaces an existing
// target (moving across file systems copies, then deletes). A copy replaces its target. Both
// refuse a source or target that another handle holds exclusively (and a rename refuses a
// source that any handle holds open), as the file primitives do. Answers 0 or a host code:
// 2 source missing, 3 directory missing, 4 too many open files, 5 refused (access, sharing,
// existing target, or a failing read or write).
int32_t drv_CopyOrRenameFile(const char* source, const char* target, int32_t rename);

// 1 when the path (resolved as drv_ChkName does, without extension) is a directory, else 0.
int32_t drv_PathIsDirectory(const char* path);

// Upper-cases a NUL-terminated text in place with Kex$isftoupper and answers it (null: null).
char* drv_Strup(char* text);
}
