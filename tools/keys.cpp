// clipdb keys INDEX.NTX [--reverse]: one line per entry in key order (from the last entry
// backwards with --reverse): the record number, a tab, the key bytes as stored.

#include <string>

#include "index/ntx_file.h"
#include "tools/clipdb.h"
#include "tools/escape.h"
#include "tools/files.h"
#include "tools/handles.h"
#include "tools/index_reader.h"
#include "tools/walk.h"

int RunKeys(const CommandArgs& args) {
  return ListKeys(args.positional[0], args.Has("--reverse"), -1);
}

int ListKeys(const std::string& path, bool reverse, int64_t maxEntries) {
  if (int refused = RefuseDirectory(path)) return refused;
  ReadOnlyIndex index;
  int32_t status = index.Open(path, true);
  if (status < 0) return ReportEngineFailure(path, status);
  std::string line;
  int64_t shown = 0;
  status = WalkIndex(index.get(), reverse, [&](const IndexEntry& entry) {
    if (maxEntries >= 0 && shown >= maxEntries) return;
    ++shown;
    line = std::to_string(entry.recno);
    line += '\t';
    line += EscapeBytes(entry.key);
    WriteLine(line);
  });
  if (status < 0) return ReportEngineFailure(path, status);
  return kExitOk;
}
