// Table maintenance: packing a table (dropping its deleted records), re-creating it empty,
// the names of the work files these and the index rebuilds use, and copying or renaming a set
// of files as one step.
//
// Invariants of a rewrite (DbfPack, DbfRecreateEmpty):
//  1. Nothing changes until the table's sharing lock is exclusive: a shared table is upgraded
//     without waiting, and a refusal (another handle has the file open) answers
//     kMaintSharedElsewhere with the shared lock taken again and the table as it was.
//  2. The rewritten table is built complete under a work name ("%s%d.DBF" in the table's
//     directory, the first number whose exclusive creation succeeds), flushed to disk, and only
//     then put in place by a replacing rename. The backup (".BAK") is made before that as a
//     second name (hard link) of the table, so a table is under its name at every instant: a
//     crash leaves the old table or the new one, never none. Where the file system has no hard
//     links, the backup is made by renaming the table, and until the replacing rename there is
//     a window in which only the backup and the work file hold the table (both complete).
//  3. The work table takes the header bytes (reserved bytes, the code-page byte 29 and the
//     production-index flag included) and the descriptor area exactly as stored; only the
//     record count and the date of last update are new.
//  4. On any failure after the table was closed, the renames are undone (the backup back to the
//     table's name where it was renamed), the work file is deleted and the table is opened again
//     with the mode it had. *handle is then that handle, or -1 when even that open failed.
//     On success *handle is the reopened, rewritten table. The caller's earlier handle value is
//     invalid in both cases: its slot was released and may be taken by the next open.
//  5. The reopen keeps the mode of the open: dialect, shared, automatic locking, direct write
//     with commit (0x200) or without (0x1000), and the table's records-per-buffer.
// Memo files are not touched: memo fields keep their block numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/engine_state.h"
#include "table/io.h"

// Positive answers of the maintenance routines, in the host's numbering, which the driver hands
// on unchanged.
constexpr int32_t kMaintSharedElsewhere = 32;  // another handle has the file open
constexpr int32_t kMaintNoFreeName = 45;       // every numbered name is taken / own backup name

// The directory part of a file name: up to and including its last ':', '\' or '/' ("" when it
// has none). '/' and '\' count alike, so names written either way work.
std::string MaintDirectoryPart(std::string_view name);
// The name with the extension of its file-name part replaced by `extension` (which starts with
// '.'), or the extension appended when the file-name part has no '.'.
std::string MaintReplaceExtension(std::string_view name, std::string_view extension);
// The backup of a packed table: its name with ".BAK" as the extension.
std::string MaintBackupName(std::string_view tableName);
// True when a table's backup name is its own name (its extension is ".BAK", in any case):
// packing it would delete the table.
bool MaintIsOwnBackup(std::string_view tableName);
// The work file of an index rebuild: the index name with ".$$$" as the extension.
std::string MaintRebuildWorkName(std::string_view indexName);
// The n-th work name of a pack: "%s%d.DBF" of the table's directory and n.
std::string MaintPackWorkName(std::string_view tableName, uint32_t n);
// The n-th dynamic index name in a directory ("" or ending in a separator): "DYN%03u.$$$".
std::string MaintDynamicName(std::string_view directory, uint32_t n);

// Takes a free name by exclusive creation: for n = 0 .. last, creates nameOf(n) only when it
// does not exist (never an exists-test, which counts a file another handle holds open as
// absent) and moves on to the next number when it does. On success *name is the name taken and
// the new, empty file is open under *handle (shared, as IoCreate). All taken: kMaintNoFreeName.
// Another failure of the creation ends the search with it.
template <class NameOf>
[[nodiscard]] int32_t MaintTakeNumberedName(NameOf nameOf, uint32_t last, std::string* name,
                                            SysHandle* handle) {
  for (uint32_t n = 0; n <= last; ++n) {
    std::string candidate = nameOf(n);
    bool existed = false;
    const int32_t r = IoCreateNew(handle, candidate.c_str(), &existed);
    if (r >= 0) {
      *name = std::move(candidate);
      return 0;
    }
    if (!existed) return r;
  }
  *handle = kNoSysHandle;
  return SetEngineError(kMaintNoFreeName);
}

// Takes the work file of an index rebuild by exclusive creation and closes it again (the build
// creates it anew). A file left under that name by a rebuild that did not finish is deleted
// first, unless another handle holds it open (a rebuild of the same index running elsewhere):
// then kMaintSharedElsewhere.
[[nodiscard]] int32_t MaintTakeRebuildWorkName(const std::string& workName);
// Names a dynamic index in the process's current directory: the first "DYN%03u.$$$", n = 0 ..
// 999, that exclusive creation takes; the empty file is left for the build to fill. All 1000
// taken: kMaintNoFreeName. No fixed-size buffer limits the directory's length.
[[nodiscard]] int32_t DynamicIndexName(std::string* name);

// Packs the open table *handle: only its live records stay, in their order. See the invariants
// above. -236 on a read-only table, kMaintNoFreeName for a table whose own name is its backup
// name, kMaintSharedElsewhere while another handle has it open (nothing changed, *handle still
// valid). A failure before the table was closed leaves *handle valid and the table as it was.
[[nodiscard]] int32_t DbfPack(int32_t* handle);
// Re-creates the open table *handle with no records, from its own header and descriptors; as
// DbfPack, without a backup.
[[nodiscard]] int32_t DbfRecreateEmpty(int32_t* handle);

// One file of a set to copy or rename.
struct MaintFileMove {
  std::string from;
  std::string to;
};
enum class MaintMoveMode { kCopy = 0, kRename = 1 };
// Copies or renames every file of the list, all or nothing. A rename never replaces an existing
// target; when one fails, the renames already done are undone in reverse order. A copy replaces
// its target (unless another handle holds it exclusively); when one fails, the copies already
// made (and the partial one) are deleted. Answers the first failure (Io* codes), or 0.
[[nodiscard]] int32_t MaintMoveFileSet(const std::vector<MaintFileMove>& files,
                                       MaintMoveMode mode);
// Copies one file into `to` (created or emptied), flushed to disk. 0 or an Io* code.
[[nodiscard]] int32_t MaintCopyFile(const char* from, const char* to);
