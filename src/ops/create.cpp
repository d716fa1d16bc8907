#include "ops/create.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/create_fields.h"
#include "driver/engine_errors.h"
#include "driver/key_index.h"
#include "driver/memo_pairing.h"
#include "driver/table_name.h"
#include "hostif/message_box.h"
#include "memo/dbt.h"
#include "options/driver_options.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "table/io.h"

namespace {

constexpr int32_t kNoHandle = -1;
constexpr int32_t kHostKeyFilesClash = 38;
constexpr int32_t kHostNotCreatable = 54;
constexpr size_t kShortNameCompared = 8;
constexpr const char* kClashCaption = "Clipper Driver";
constexpr const char* kClashText =
    "This file has two key files with the same name.\n"
    "Key names must be unique in the first 8 characters";

bool Dynamic(const Drv_KCB& key) { return (key.flags & kKeyFlagDynamic) != 0; }

// The files of the set this CREATE made: removed again after an engine failure.
class MadeFiles {
 public:
  // Before a file is created: whether one of its name is there already.
  static bool Existing(const char* name) { return name && IoExists(name); }
  // After: a file counts as made when its creation succeeded, or when it was not there before
  // (a creation that failed half-way). One that existed and could not be replaced is not ours.
  void Note(const char* name, bool existed, int32_t result) {
    if (name && name[0] && (result >= 0 || !existed)) names_.emplace_back(name);
  }
  void RemoveAll() const {
    for (const std::string& name : names_) (void)IoDelete(name.c_str());
  }

 private:
  std::vector<std::string> names_;
};

bool DeclarationShaped(int32_t code) { return code <= kErrFieldCount && code >= kErrRecordLength; }

int32_t CreateTable(Drv_FCB* file, MadeFiles* made) {
  DbfFieldDefinition* columns = nullptr;
  int32_t count = 0;
  int32_t r = ColumnsForCreate(file, &columns, &count);
  if (r != 0) return r;
  const bool existed = MadeFiles::Existing(file->fileName);
  r = DbfCreate(file->fileName, count, columns, static_cast<uint32_t>(file->optionOpenFlags));
  made->Note(file->fileName, existed, r);
  if (DeclarationShaped(r)) return kHostBadDeclaration;
  return r < 0 ? r : 0;
}

// The name two keys must not share in its first 8 characters: the NAME after its last directory
// separator, or for a key without NAME its label after the first ':'.
std::string ShortKeyName(const Drv_KCB& key) {
  std::string name = key.fileName ? key.fileName : "";
  if (!name.empty()) {
    size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
  }
  std::string label = key.label ? key.label : "";
  size_t colon = label.find(':');
  return colon == std::string::npos ? label : label.substr(colon + 1);
}

// The keys whose index files this CREATE has made so far.
struct KeyFileNames {
  std::vector<std::string> shortNames;
  std::vector<std::string> indexFiles;

  bool Clash(const std::string& shortName, const char* indexFile) const {
    for (const std::string& earlier : shortNames)
      if (std::strncmp(earlier.c_str(), shortName.c_str(), kShortNameCompared) == 0) return true;
    for (const std::string& earlier : indexFiles)
      if (SameIndexFileName(earlier.c_str(), indexFile)) return true;
    return false;
  }
};

int32_t CreateKey(Drv_FCB* file, Drv_KCB* key, KeyFileNames* names, MadeFiles* made) {
  int32_t r = PrepareNewKey(file, key);
  if (r != 0) return r;
  const std::string shortName = ShortKeyName(*key);
  const char* indexFile = key->indexFileName ? key->indexFileName : "";
  if (names->Clash(shortName, indexFile)) {
    (void)Kex$MessageBox(kClashText, kClashCaption, kMessageBoxOk | kMessageBoxIconExclamation);
    return kHostKeyFilesClash;
  }
  const bool existed = MadeFiles::Existing(indexFile);
  r = CreateKeyIndex(file, key);
  made->Note(indexFile, existed, r);
  names->shortNames.push_back(shortName);
  names->indexFiles.emplace_back(indexFile);
  return r;
}

int32_t CreateKeys(Drv_FCB* file, MadeFiles* made) {
  KeyFileNames names;
  int32_t r = 0;
  for (int32_t i = 0; r == 0 && file->keys && i < file->keyCount; ++i) {
    Drv_KCB* key = &file->keys[i];
    if (Dynamic(*key)) continue;
    r = CreateKey(file, key, &names, made);
    ReleaseKeyTexts(key);  // derived again at OPEN
  }
  return r;
}

int32_t CreateMemoFile(Drv_FCB* file, MadeFiles* made) {
  const bool existed = MadeFiles::Existing(file->memoFileName);
  int32_t r = DbtCreate(file->memoFileName);
  made->Note(file->memoFileName, existed, r);
  return r;
}

// The table stays open while the keys are prepared: their types are learnt from its record.
int32_t CreateSet(Drv_FCB* file, MadeFiles* made) {
  LoadedOptions options;  // a RECOVER has nothing to recall in a new table
  LoadDriverOptions(file, &options);
  int32_t r = CheckTableName(file);
  const bool memos = file->memos && file->memoCount > 0;
  if (r == 0 && memos) r = PairMemos(file);
  if (r == 0) r = CreateTable(file, made);
  if (r != 0) return r;
  int32_t handle = kNoHandle;
  if (DbfOpen(&handle, file->fileName, static_cast<uint32_t>(file->optionOpenFlags)) >= 0)
    file->table = handle;  // a failure shows in the key steps that need the table
  r = CreateKeys(file, made);
  if (file->table >= 0) {
    int32_t closed = DbfClose(file->table);
    if (closed >= 0) file->table = kNoHandle;
    if (r == 0) r = closed;
  }
  if (r == 0 && memos) r = CreateMemoFile(file, made);
  return r;
}

}  // namespace

int32_t CreateFileSet(Drv_FCB* file) {
  if (!(file->attributes & kFcbAttrCreate)) return kHostNotCreatable;
  if (file->status & kStatusOpen) return kHostAlreadyOpen;
  MadeFiles made;
  int32_t r = CreateSet(file, &made);
  if (r < 0) made.RemoveAll();
  std::free(file->memoFileName);
  file->memoFileName = nullptr;
  std::free(file->scratch);
  file->scratch = nullptr;
  file->scratchCapacity = 0;
  file->destroyPending = 1;
  return MapEngineError(file, r);
}
