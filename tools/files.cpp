/*
 * Works out which file a command means and what kind it is. DetectFileKind opens and measures the
 * file first, then lets the table, index and memo engines each try it, and falls back on
 * KindOfExtension when their answers don't single out one kind. The probes close what they open,
 * so no engine handle outlives the choice. MemoFileOf and FoundFileName work on names and
 * directory entries instead, and hand back a usable name even when nothing is found.
 */
#include "tools/files.h"

#include <strings.h>

#include <cstring>

#include <filesystem>
#include <system_error>

#include "hostif/file_names.h"
#include "index/ntx_file.h"
#include "memo/dbt.h"
#include "table/dbf_table.h"
#include "table/io.h"

namespace fs = std::filesystem;

namespace {

// The extension after the last '.' of the last path component, or "".
std::string ExtensionOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "data.old/cust" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

bool OpensAsTable(const std::string& path) {
  int32_t handle = -1;
  if (DbfOpen(&handle, path.c_str(), kToolReadMode) < 0) return false;
  (void)DbfClose(handle);
  return true;
}

bool OpensAsIndex(const std::string& path) {
  int32_t handle = -1;
  if (OpenIndex(&handle, path) < 0) return false;
  (void)NtxClose(handle);
  return true;
}

// A memo file's next free block is the first block after the last memo: the file ends inside
// the block before it (or, for a new file, one terminator byte into it).
bool OpensAsMemoFile(const std::string& path, uint64_t size) {
  int32_t handle = -1;
  if (DbtOpen(&handle, path.c_str(), kToolReadMode) < 0) return false;
  const DbtMemo* memo = DbtMemoOf(handle);
  int64_t next = memo ? memo->nextFreeBlock : 0;
  (void)DbtClose(handle);
  // Besides refusing a missing memo, this keeps the unsigned subtraction below from wrapping,
  // since start is then at least one block.
  if (next < 1) return false;
  uint64_t start = static_cast<uint64_t>(next) * kDbtBlockSize;
  // With 512-byte blocks, a next free block of 3 gives a start of 1536 and accepts sizes from 1024
  // to 1537. The extra byte admits a new file, whose next block is 1 and whose size is 513.
  return start - kDbtBlockSize <= size && size <= start + 1;
}

}  // namespace

int32_t OpenIndex(int32_t* handle, const std::string& path) {
  return NtxOpen(handle, path.c_str(), kToolReadMode);
}

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kDbf: return "DBF";
    case FileKind::kNtx: return "NTX";
    case FileKind::kDbt: return "DBT";
    case FileKind::kUnknown: break;
  }
  // Reached for kUnknown and also for a value outside the enumerators.
  return "unknown";
}

FileKind KindOfExtension(const std::string& path) {
  std::string ext = ExtensionOf(path);
  if (strcasecmp(ext.c_str(), "dbf") == 0) return FileKind::kDbf;
  if (strcasecmp(ext.c_str(), "ntx") == 0) return FileKind::kNtx;
  if (strcasecmp(ext.c_str(), "dbt") == 0) return FileKind::kDbt;
  return FileKind::kUnknown;
}

int32_t DetectFileKind(const std::string& path, FileKind* kind) {
  *kind = FileKind::kUnknown;
  // A plain open first, so that a missing or unreadable file reports the system's reason.
  SysHandle file = kNoSysHandle;
  uint16_t flags = 0;
  int32_t status = IoOpen(&file, path.c_str(), kOpenReadOnly | kOpenShared, &flags);
  if (status < 0) return status;
  uint32_t size = 0;
  status = IoSize(file, &size);
  IoClose(file);
  if (status < 0) return status;

  bool table = OpensAsTable(path);
  bool index = OpensAsIndex(path);
  bool memo = OpensAsMemoFile(path, size);
  // Engines that refused the file may have left an error behind; it is cleared because a refused
  // probe is a normal outcome here.
  SetEngineError(0);
  int accepted = int{table} + int{index} + int{memo};
  if (accepted == 1) {
    *kind = table ? FileKind::kDbf : index ? FileKind::kNtx : FileKind::kDbt;
    return 0;
  }
  *kind = KindOfExtension(path);
  return 0;
}

std::string MemoFileOf(const std::string& tablePath, bool* found) {
  fs::path table(tablePath);
  std::string ext = ExtensionOf(tablePath);
  // Only the first letter of the extension counts: "Cust.Dbf" leads to ".DBT", while "cust.dBF" or
  // a name without extension leads to ".dbt".
  bool upper = !ext.empty() && ext[0] >= 'A' && ext[0] <= 'Z';
  fs::path wanted = table;
  wanted.replace_extension(upper ? ".DBT" : ".dbt");
  std::error_code error;
  *found = true;
  if (fs::is_regular_file(wanted, error)) return wanted.string();
  fs::path dir = table.has_parent_path() ? table.parent_path() : fs::path(".");
  std::string wantedName = wanted.filename().string();
  // A directory that can't be read sets error and ends the loop, which then counts as not found.
  // If several names differ only in case, the first one the directory yields wins.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (strcasecmp(name.c_str(), wantedName.c_str()) == 0 && it->is_regular_file(error)) {
      return (table.has_parent_path() ? (dir / name) : fs::path(name)).string();
    }
  }
  *found = false;
  return wanted.string();
}

std::string FoundFileName(const std::string& given) {
  std::error_code error;
  // symlink_status doesn't follow links, so a dangling link counts as existing and its name is
  // kept.
  if (given.empty() || std::filesystem::exists(std::filesystem::symlink_status(given, error))) {
    return given;
  }
  std::string found(kDrvNameSize, '\0');
  if (drv_ChkName(given.c_str(), found.data(), nullptr, 0) != 0) return given;
  // Cuts the fixed-size buffer at its terminator; otherwise the padding zeros would stay part of
  // the name.
  found.resize(std::strlen(found.c_str()));
  return std::filesystem::exists(std::filesystem::symlink_status(found, error)) ? found : given;
}
