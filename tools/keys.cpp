// clipdb keys INDEX.NTX [--reverse]: one line per entry in key order (from the last entry
// backwards with --reverse): the record number, a tab, the key bytes as stored.

#include <string>

#include "tools/clipdb.h"
#include "tools/files.h"
#include "tools/index_reader.h"
#include "tools/listing_output.h"
#include "tools/refusals.h"
#include "tools/walk.h"

int RunKeys(const CommandArgs& args) {
  EncodingRequest encoding;
  if (!EncodingOption(args, "keys", &encoding)) return kExitFailure;
  return ListKeys(FoundFileName(args.positional[0]), args.Has("--reverse"), -1, encoding);
}

// An index keeps no code-page byte: "auto" has nothing to go by and shows the keys raw.
int ListKeys(const std::string& path, bool reverse, int64_t maxEntries,
             const EncodingRequest& encoding) {
  if (int refused = RefuseDirectory(path)) return refused;
  ReadOnlyIndex index;
  int32_t status = index.Open(path, true);
  if (status < 0) return ReportIndexOpenFailure(path, status);
  std::string note;
  TextEncoding text = ResolveEncoding(encoding, 0, &note);
  if (encoding.automatic) ReportNote(path, "an index keeps no code-page byte; keys are shown raw");
  IndexWalk walk;
  status = walk.Start(index.get(), reverse);
  ListingOutput out;
  IndexEntryView entry;
  for (int64_t shown = 0; status >= 0 && (maxEntries < 0 || shown < maxEntries); ++shown) {
    status = walk.Next(&entry);
    if (status <= 0) break;
    out.Decimal(entry.recno);
    out.Char('\t');
    out.Escaped(text.Convert(entry.key));
    out.Char('\n');
  }
  out.Flush();
  if (status < 0) return ReportEngineFailure(path, status);
  return kExitOk;
}
