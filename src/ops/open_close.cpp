/*
 * Opens a declared file set step by step and takes it down again. OpenFileSet runs the table, the
 * field check, the keys and then the memo file, each step leaving its handle in the block; the
 * table comes first because later steps use its handle and its open flags. The first nonzero code
 * stops the run, and CloseOpenFiles, which CloseFileSet also uses, releases whatever the block
 * holds by then. Helpers pass raw codes upward, and the two entry points map the final one for the
 * host.
 */
#include "ops/open_close.h"

#include <cstdlib>
#include <cstring>

#include "driver/engine_errors.h"
#include "driver/key_index.h"
#include "driver/key_names.h"
#include "driver/match_fields.h"
#include "driver/memo_pairing.h"
#include "driver/table_name.h"
#include "memo/dbt.h"
#include "ops/access_mode.h"
#include "options/driver_options.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"
#include "table/io.h"

namespace {

constexpr int32_t kNoHandle = -1;
constexpr int32_t kStatusSizeMismatch = 207;  // the engines' warning: the file is open
constexpr int32_t kHostMemoFileMissing = 73;

bool Dynamic(const Drv_KCB& key) { return (key.flags & kKeyFlagDynamic) != 0; }

// ---- Opening ------------------------------------------------------------------------------

int32_t OpenTable(Drv_FCB* file, int32_t accessMode, const LoadedOptions& options) {
  const int32_t flags = TableOpenFlags(accessMode, file->buffers);
  // Kept without the option flags, because OpenMemoFile joins these bits with the memo engine's
  // own dialect.
  file->lastOpenFlags = flags;
  int32_t handle = kNoHandle;
  int32_t r = DbfOpen(&handle, file->fileName,
                      static_cast<uint32_t>(flags) | static_cast<uint32_t>(file->optionOpenFlags));
  // Only negative codes fail here, so a 207 goes on with a valid handle and is then overwritten by
  // the layout result.
  if (r < 0) return r;
  // Stored before the layout is asked for, so that a failure there still leaves CloseTable a
  // handle to close.
  file->table = handle;
  int32_t recordLength = 0, columns = 0;
  uint8_t* image = nullptr;
  r = DbfRecordLayout(handle, &recordLength, &columns, &image);
  if (r < 0) return r;
  file->recordImage = image;
  file->recordImageLength = recordLength;
  if (options.recover) (void)MapEngineError(file, RecoverDeletedRecords(file));
  return 0;
}

int32_t AllocateMarks(Drv_KCB* key) {
  std::free(key->marks);
  key->marks = nullptr;
  // A key without components succeeds with null marks, so users of the marks must test the pointer
  // first, as RecordKeyValue does.
  if (key->componentCount <= 0) return 0;
  key->marks = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(key->componentCount), 1));
  return key->marks ? 0 : kHostNoMemory;
}

// One key that is not dynamic: 0, 46 for a missing index file, or the first failure.
int32_t OpenKey(Drv_FCB* file, Drv_KCB* key) {
  int32_t r = AllocateMarks(key);
  if (r == 0) r = ParseKeyName(file, key);
  if (r == 0 && !key->indexFileName) r = NameKeyIndex(file, key);
  if (r != 0) return r;
  r = OpenKeyIndex(file, key);
  // This has to come before the general nonzero test below, which would otherwise turn the warning
  // into a failed OPEN.
  if (r == kStatusSizeMismatch) {
    AdoptKeyIndex(file, key);
    r = 0;
  }
  if (r == kErrNotFound) return kHostBadKey;
  if (r != 0) return r;
  return CheckKeyIndex(file, key);
}

int32_t OpenMemoFile(Drv_FCB* file) {
  int32_t r = PairMemos(file);
  if (r != 0) return r;
  // A second DbtOpen would overwrite file->memo and lose the handle already held.
  if (file->engineFlags & kEngineMemoOpen) return 0;
  int32_t handle = kNoHandle;
  r = DbtOpen(&handle, file->memoFileName,
              static_cast<uint32_t>(file->lastOpenFlags) | static_cast<uint32_t>(kDbtDialect));
  if (r == kErrNotFound) return kHostMemoFileMissing;
  if (r < 0) return r;
  file->memo = handle;
  // Set together with the handle: CloseMemoFile closes the file only when it finds both.
  file->engineFlags = static_cast<uint16_t>(file->engineFlags | kEngineMemoOpen);
  return 0;
}

int32_t OpenSet(Drv_FCB* file, int32_t accessMode) {
  int32_t r = CheckTableName(file);
  if (r != 0) return r;
  LoadedOptions options;
  LoadDriverOptions(file, &options);
  r = OpenTable(file, accessMode, options);
  if (r == 0) r = MatchDeclaredFields(file, file->table);
  for (int32_t i = 0; r == 0 && file->keys && i < file->keyCount; ++i)
    if (!Dynamic(file->keys[i])) r = OpenKey(file, &file->keys[i]);
  if (r == 0 && file->memos && file->memoCount > 0) r = OpenMemoFile(file);
  return r;
}

// ---- Closing ------------------------------------------------------------------------------

int32_t CloseMemoFile(Drv_FCB* file) {
  int32_t r = 0;
  if ((file->engineFlags & kEngineMemoOpen) && file->memo >= 0) {
    r = DbtClose(file->memo);
    if (r < 0) return r;  // still open and held: a later close tries again
  }
  // Also reached when no memo file was open, so a name left by an OPEN that failed earlier is
  // freed too.
  file->memo = kNoHandle;
  file->engineFlags = static_cast<uint16_t>(file->engineFlags & ~kEngineMemoOpen);
  std::free(file->memoFileName);
  file->memoFileName = nullptr;
  return 0;
}

int32_t CloseKey(Drv_KCB* key) {
  std::free(key->marks);
  key->marks = nullptr;
  int32_t r = CloseKeyIndex(key);
  if (r < 0) return r;  // still held: a later close tries again, with the texts it needs
  // A dynamic index lives only while the file is open; its file may be gone already.
  if (Dynamic(*key) && key->indexFileName) (void)IoDelete(key->indexFileName);
  ReleaseKeyTexts(key);
  return 0;
}

int32_t CloseTable(Drv_FCB* file) {
  if (file->table < 0) return 0;
  int32_t r = DbfClose(file->table);
  if (r < 0) return r;  // still open with its buffers: a later close tries again
  file->table = kNoHandle;
  // The image pointer came from DbfRecordLayout, so it is dropped here and not freed.
  file->recordImage = nullptr;
  file->recordImageLength = 0;
  return 0;
}

void FreeBuffers(Drv_FCB* file) {
  std::free(file->scratch);
  // Pointer and capacity are reset together; a capacity left over a null pointer would promise
  // room that is gone.
  file->scratch = nullptr;
  file->scratchCapacity = 0;
  std::free(file->sequenceKeyValue);
  file->sequenceKeyValue = nullptr;
  file->sequenceKeyCapacity = 0;
  std::free(file->watchImage);
  file->watchImage = nullptr;
}

// Closes whatever is open; the table's result, else the first other failure (engine codes).
int32_t CloseOpenFiles(Drv_FCB* file) {
  int32_t first = CloseMemoFile(file);
  for (int32_t i = 0; file->keys && i < file->keyCount; ++i) {
    int32_t r = CloseKey(&file->keys[i]);
    // A failure does not end the loop, so the remaining keys and the table still get their close.
    // With memo -3 and table 0 the answer is -3; with table -7 it is -7.
    if (first == 0) first = r;
  }
  int32_t r = CloseTable(file);
  // The bits of the last OPEN's access mode, which the driver keeps itself, go with the table.
  if (file->table < 0) file->status &= ~(kStatusWriteAccess | kStatusDenyWrite);
  FreeBuffers(file);
  file->destroyPending = 1;
  return r != 0 ? r : first;
}

}  // namespace

int32_t OpenFileSet(Drv_FCB* file, int32_t accessMode, bool remoteActive) {
  if (!file->fileName || !file->fileName[0]) return kHostBadName;
  if (remoteActive) return kHostFileSystem;
  int32_t r = OpenSet(file, accessMode);
  // The close result is dropped so that the host learns why the OPEN failed, not what happened
  // while undoing it.
  if (r != 0) (void)CloseOpenFiles(file);
  return MapEngineError(file, r);
}

int32_t CloseFileSet(Drv_FCB* file) { return MapEngineError(file, CloseOpenFiles(file)); }

int32_t FileNameAnswer(const Drv_FCB* file, const char** text, int32_t* length) {
  *text = "";
  *length = 0;
  if (file->status & kStatusOpen) {
    if (file->fileName) {
      *text = file->fileName;
      *length = static_cast<int32_t>(std::strlen(file->fileName));
    }
    return 0;
  }
  const HostFile* host = file->hostFile;
  // A missing name with length 0 is a valid empty answer; with any other length the declaration
  // contradicts itself and answers 45.
  if (!host || !host->name) return host && host->nameLength != 0 ? kHostBadName : 0;
  // The two negative markers are tested before plain lengths, and any other negative, such as -5,
  // is malformed. The length byte is read unsigned: 200 would be -56 where char is signed.
  if (host->nameLength == kTextNulTerminated) {
    *text = host->name;
    *length = static_cast<int32_t>(std::strlen(host->name));
  } else if (host->nameLength == kTextLengthByte) {
    *text = host->name + 1;
    *length = static_cast<uint8_t>(host->name[0]);
  } else if (host->nameLength >= 0) {
    *text = host->name;
    *length = host->nameLength;
  } else {
    return kHostBadName;
  }
  return 0;
}
