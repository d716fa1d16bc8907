/*
 * Takes a key's index file from naming to closing. A new key is completed by PrepareNewKey and
 * written by CreateKeyIndex, which leaves nothing open; OpenKeyIndex then obtains a handle, and
 * CheckKeyIndex matches the open file with the declaration and fills in what the key lacks. Two
 * pieces of state in the key block steer this: the engine handle says that an index is held, the
 * open bit that it is also adopted. They differ after an open that ended in a warning, so the
 * functions here test the handle first.
 */
#include "driver/key_index.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/key_expression.h"
#include "driver/key_names.h"
#include "driver/key_type.h"
#include "index/ntx_file.h"
#include "table/io.h"

namespace {

constexpr int32_t kNoIndex = -1;

// Handle 0 is a real index, so the test is against the sign and not against zero.
bool Holds(const Drv_KCB* key) { return key->index >= 0; }

void SetOpen(Drv_KCB* key, bool open) {
  key->state = static_cast<uint8_t>(open ? (key->state | kKeyStateOpen)
                                         : (key->state & ~kKeyStateOpen));
}

char FoldName(char c) {
  if (c == '\\') return '/';
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The label's text after its last ':'.
std::string LabelName(const char* label) {
  std::string text = label ? label : "";
  // "A:B:ORDERS" gives "ORDERS"; a label without ':' is used whole and a null label gives an empty
  // text.
  size_t colon = text.find_last_of(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

Drv_FLD* FirstField(const Drv_KCB* key) {
  return key->componentCount > 0 && key->components ? key->components[0].field : nullptr;
}

void DropExpression(Drv_KCB* key) {
  std::free(key->expression);
  key->expression = nullptr;
}

// A numeric key's first field against the file's decimals: 0 or 47. 0 decimals are decimals;
// only a field whose type is not decided yet takes the file's.
int32_t CheckDecimals(const Drv_KCB* key, const NtxInfoRecord& info) {
  Drv_FLD* field = FirstField(key);
  if (!field) return 0;
  if (field->dbfType == 0) {
    field->dbfDecimals = info.decimals;
    return 0;
  }
  return field->dbfDecimals == info.decimals ? 0 : kHostBadStructure;
}

// The key length from the file: a C key (or a key whose NAME gave the type) takes the file's key
// size; an N or D key must have it. 0 or 47.
int32_t TakeKeyLength(Drv_KCB* key, int32_t inferred, bool typeGiven, const NtxInfoRecord& info) {
  // When the NAME gave no type, keyType already holds the inferred one here. A C key inferred as
  // 20 over a file of 24 becomes 24, while a D key inferred as 8 over a file of 10 is refused.
  if (key->keyType != 'C' && !typeGiven && inferred != info.keySize) return kHostBadStructure;
  key->keyLength = info.keySize;
  return 0;
}

// The steps of CheckKeyIndex after the expression is settled: 0, 47 or 76.
int32_t CheckKeyAgainstFile(Drv_FCB* file, Drv_KCB* key, const NtxInfoRecord& info) {
  int32_t r = RegisterExpression(key);
  if (r != 0) return r;
  int32_t type = 0, length = 0;
  if (InferredKeyType(file, key, &type, &length) != 0) return kHostBadStructure;
  // Must be read before keyType is overwritten below; read later it would be true for every key,
  // and TakeKeyLength would accept any size.
  const bool typeGiven = key->keyType != 0;
  if (typeGiven && key->keyType != type) return kHostBadStructure;
  key->keyType = type;
  if (type == 'N') {
    r = CheckDecimals(key, info);
    if (r != 0) return r;
  }
  return TakeKeyLength(key, length, typeGiven, info);
}

}  // namespace

int32_t NameKeyIndex(const Drv_FCB* file, Drv_KCB* key) {
  char* name = nullptr;
  int32_t r = CompleteIndexName(file, LabelName(key->label), &name);
  if (r != 0) return r;
  // The old name is freed only once the new one exists, so a failure leaves the key as it was.
  std::free(key->indexFileName);
  key->indexFileName = name;
  return 0;
}

bool SameIndexFileName(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (FoldName(*a) != FoldName(*b)) return false;
  // The loop ends when either name ends, so the two characters are equal only if both did: "AB"
  // against "ABC" compares the terminator with 'C' and is false.
  return *a == *b;
}

int32_t PrepareNewKey(Drv_FCB* file, Drv_KCB* key) {
  int32_t r = ParseKeyName(file, key);
  if (r != 0) return r;
  if (!key->indexFileName) {
    r = NameKeyIndex(file, key);
    if (r != 0) return r;
  }
  if (!key->expression) {
    r = GenerateExpression(key);
    if (r != 0) return r;
  }
  r = RegisterExpression(key);
  if (r != 0) return r;
  return InferKeyType(file, key);
}

int32_t CreateKeyIndex(Drv_FCB* /*file*/, Drv_KCB* key) {
  if (!key->indexFileName || !key->expression) return kHostBadKey;
  // NtxCreate is handed a writable buffer, so it gets this local copy and the key's own spelling
  // stays untouched.
  std::string expression = NormalExpression(key->expression);
  int32_t type = key->keyType;
  if (!(key->flags & kKeyFlagDuplicates)) type |= kNtxUnique;
  const Drv_FLD* field = FirstField(key);
  const int32_t decimals = field ? field->dbfDecimals : 0;
  return NtxCreate(key->indexFileName, type, expression.data(), key->keyLength, decimals);
}

void AdoptKeyIndex(Drv_FCB* file, Drv_KCB* key) {
  if (!Holds(key)) return;
  SetOpen(key, true);
  if (file->buffers == 0) return;
  int32_t count = file->buffers;
  // The count goes in as the wish and comes back as what was obtained. Storing it in the file
  // block means that keys adopted later ask for the reduced number.
  if (NtxSetBuffers(key->index, &count, 0) == kStatusFewerBuffers) file->buffers = count;
}

int32_t OpenKeyIndex(Drv_FCB* file, Drv_KCB* key) {
  // Opening again would overwrite the only copy of the handle, and the index it names could no
  // longer be closed.
  if (Holds(key)) return (key->state & kKeyStateOpen) ? 0 : kStatusFileSize;
  if (!key->indexFileName) return kHostBadKey;
  int32_t handle = kNoIndex;
  int32_t r = NtxOpen(&handle, key->indexFileName, static_cast<uint32_t>(file->lastOpenFlags));
  // A warning is positive and keeps the handle, since the index is then open in the engine; only a
  // negative result resets it.
  key->index = r < 0 ? kNoIndex : handle;
  if (r == 0) AdoptKeyIndex(file, key);
  return r;
}

int32_t CheckKeyIndex(Drv_FCB* file, Drv_KCB* key) {
  NtxInfoRecord info;
  std::memset(&info, 0, sizeof info);
  int32_t r = NtxInfo(key->index, &info);
  if (r < 0) return r;
  char stored[kNtxExpressionFieldSize] = {};
  r = NtxGetExpression(key->index, stored, sizeof stored);
  if (r < 0) return r;
  bool took = false;
  if (!key->expression) {
    key->expression = strdup(stored);
    if (!key->expression) return kHostNoMemory;
    // Remembers that the expression came from the file, so that a later failure removes just that
    // one and never an expression the key brought along.
    took = true;
  } else if (!SameKeyExpression(key->expression, stored)) {
    return kHostBadStructure;
  }
  r = CheckKeyAgainstFile(file, key, info);
  if (r != 0) {
    if (took) DropExpression(key);
    return r;
  }
  NegativeOrderTest(file, key);
  return 0;
}

int32_t CloseKeyIndex(Drv_KCB* key) {
  if (!Holds(key)) {
    SetOpen(key, false);
    return 0;
  }
  int32_t r = NtxClose(key->index);
  if (r < 0) return r;
  key->index = kNoIndex;
  SetOpen(key, false);
  // The file is deleted only after the engine has let go of it. The outcome is ignored, so a close
  // that succeeded still answers 0.
  if ((key->flags & kKeyFlagDynamic) && key->indexFileName) (void)IoDelete(key->indexFileName);
  return 0;
}

// Belongs after CloseKeyIndex, which needs the index file name to delete a dynamic index and skips
// the deletion when the name is null. The handle and the open bit are not touched here.
void ReleaseKeyTexts(Drv_KCB* key) {
  std::free(key->indexFileName);
  DropExpression(key);
  key->indexFileName = nullptr;
  key->keyLength = 0;
  key->keyType = 0;
}
