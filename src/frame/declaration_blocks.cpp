#include "frame/declaration_blocks.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/file_block.h"
#include "hostif/classes.h"
#include "hostif/decl_error_services.h"

namespace {

constexpr int32_t kMaxKeys = 1023;
constexpr int32_t kMaxMemos = 1023;
constexpr uint32_t kMaxMemoSize = 65535;
constexpr int64_t kMaxFieldSize = 8192;
constexpr int64_t kMaxRecordSize = 8192;
constexpr int32_t kMaxCharElement = 2048;
constexpr uint8_t kMemoAttrBytes = 0x02;
constexpr uint8_t kMemoAttrBlob = 0x04;

// Report codes of the block building.
constexpr int32_t kReportNoName = 1;
constexpr int32_t kReportType = 2;
constexpr int32_t kReportArray = 3;
constexpr int32_t kReportLimit = 2;     // keys and memos
constexpr int32_t kReportMemoSize = 3;
constexpr int32_t kReportElement = 4;
constexpr int32_t kReportSize = 5;
constexpr int32_t kReportBlob = 4;
constexpr int32_t kReportBytes = 6;

bool Empty(const char* text) { return !text || !text[0]; }

// A host text (pointer and length, in the host's length conventions) without characters.
bool EmptyText(const char* text, int32_t length) {
  if (!text || length == 0) return true;
  if (length == kTextNulTerminated) return !text[0];
  if (length == kTextLengthByte) return text[0] == 0;
  return false;
}

char* Copy(const char* text) { return strdup(text ? text : ""); }

// The size a fixed type must have, or 0 for types of any size.
int32_t FixedSize(uint8_t type) {
  switch (type) {
    case kHostTypeByte: return 1;
    case kHostTypeDate: return 4;
    case kHostTypeLong: return 4;
    case kHostTypeDouble: return 8;
    default: return 0;
  }
}

struct Walk {
  ClassDesc desc;
  Drv_FCB* fcb;
  int32_t entries;       // NFields
  int32_t next = 1;      // next entry number
  int64_t recordSize = 0;
  bool mayCreate;
};

// Elements and total size, checked: 75 when a size or dimension is below 1, a fixed type has
// another size, or the field reaches past the host's record.
int32_t CheckSizes(const Walk& w, const HostLayoutEntry* e, int64_t* elements, int64_t* total) {
  const bool group = e->type == kHostTypeGroup;
  int32_t fixed = FixedSize(e->type);
  if (fixed && e->elementSize != fixed) return kHostBadDeclaration;
  if (e->elementSize < (group ? 0 : 1)) return kHostBadDeclaration;
  int64_t n = 1;
  int count = e->dimensionCount > kLayoutMaxDimensions ? kLayoutMaxDimensions : e->dimensionCount;
  for (int d = 0; d < count; ++d) {
    if (e->dimensions[d] < 1) return kHostBadDeclaration;
    n *= e->dimensions[d];
    if (n > w.fcb->recordLength) return kHostBadDeclaration;
  }
  *elements = n;
  *total = n * e->elementSize;
  if (e->offset < 0 || e->offset + *total > w.fcb->recordLength) return kHostBadDeclaration;
  return 0;
}

int32_t RecordNames(Drv_FLD* f, const HostLayoutEntry* e) {
  f->label = Copy(e->label);
  f->name = Copy(e->name);
  if (!f->label || !f->name) return kHostNoMemory;
  f->nameFromLabel = Empty(e->name) ? 1 : 0;
  f->dbfName = f->nameFromLabel ? f->label : f->name;
  return 0;
}

// The array, type and size limits of one entry: 0, or the answer of a report. An array's report
// ends the entry's type-specific part; after a type or element report the size limits follow.
int32_t CheckTypeAndLimits(Walk& w, Drv_FLD* f, const HostLayoutEntry* e) {
  const bool over = f->over != 0;
  if (f->elements > 1 && !over) return DFSetFielderror(f, kReportArray, nullptr, nullptr);
  int32_t r = 0;
  switch (e->type) {
    case kHostTypeGroup: f->memberCount = e->memberCount; break;
    case kHostTypeByte: case kHostTypeDate: case kHostTypeLong: case kHostTypeDouble: break;
    case kHostTypePictured:
      f->elementSize = e->elementSize;
      f->picture = Copy(e->picture);
      if (!f->picture) return kHostNoMemory;
      if (e->elementSize > kMaxCharElement)
        r = DFSetFielderror(f, kReportElement, nullptr, nullptr);
      break;
    default:
      if (!over) r = DFSetFielderror(f, kReportType, nullptr, nullptr);
  }
  if (r != 0) return r;
  if (!over && e->type != kHostTypeGroup) {
    if (f->totalSize > kMaxFieldSize) return DFSetFielderror(f, kReportSize, nullptr, "DIM");
    if (w.recordSize + f->totalSize > kMaxRecordSize)
      return DFSetFielderror(f, kReportSize, nullptr, "SIZE");
    w.recordSize += f->totalSize;
  }
  return 0;
}

int32_t WalkLevel(Walk& w, int32_t members, int32_t start, bool over);

// One entry and, for a group, its members. `end` is the running end of storage of the level,
// `level` the entry numbers of the level so far.
int32_t BuildEntry(Walk& w, int32_t* end, bool levelOver, std::vector<int32_t>* level) {
  const int32_t n = w.next++;
  const HostLayoutEntry* e = w.desc.Field(n);
  if (!e) return kHostBadDeclaration;
  Drv_FLD* f = &w.fcb->fields[n - 1];
  w.fcb->fieldCount = n;
  f->type = e->type;
  f->offset = e->offset;
  f->ordinal = n - 1;
  f->over = levelOver ? 1 : 0;
  f->column = -1;
  if (e->offset > *end) return kHostBadDeclaration;
  if (e->offset < *end) {
    f->over = 1;
    int32_t found = 0;
    for (int32_t earlier : *level)
      if (w.fcb->fields[earlier - 1].offset == e->offset) {
        found = earlier;
        break;
      }
    if (!found) return kHostBadDeclaration;
    f->overEntry = found;
  }
  level->push_back(n);
  int64_t elements = 0, total = 0;
  int32_t r = CheckSizes(w, e, &elements, &total);
  if (r != 0) return r;
  f->elements = static_cast<int32_t>(elements);
  f->totalSize = static_cast<int32_t>(total);
  const bool over = f->over != 0;
  r = RecordNames(f, e);
  if (r != 0) return r;
  if (!over && w.mayCreate && Empty(e->label) && Empty(e->name))
    r = DFSetFielderror(f, kReportNoName, nullptr, nullptr);
  else
    r = CheckTypeAndLimits(w, f, e);
  if (r != 0) return r;
  // An entry that starts at the running end of its level moves it, a reported one too (the
  // entries after it keep their places). Members of an OVER group count here like any others:
  // their level is the group's own storage.
  if (e->offset == *end) *end = static_cast<int32_t>(e->offset + total);
  if (e->type == kHostTypeGroup) return WalkLevel(w, e->memberCount, e->offset, over);
  return 0;
}

// The entries of one level: `members` of them (-1: up to the last entry).
int32_t WalkLevel(Walk& w, int32_t members, int32_t start, bool over) {
  int32_t end = start;
  std::vector<int32_t> level;
  for (int32_t m = 0; members < 0 ? w.next <= w.entries : m < members; ++m) {
    if (w.next > w.entries) return kHostBadDeclaration;  // a group claims missing members
    int32_t r = BuildEntry(w, &end, over, &level);
    if (r != 0) return r;
  }
  return 0;
}

int32_t BuildFieldBlocks(Drv_FCB* fcb) {
  Walk w{ClassDesc(fcb->hostFile->layout, 0), fcb, 0, 1, 0,
         (fcb->attributes & kFcbAttrCreate) != 0};
  const HostLayoutEntry* record = w.desc.Field(0);
  if (!record || record->type != kHostTypeGroup) return kHostBadDeclaration;
  w.entries = w.desc.NFields();
  if (w.entries <= 0) return 0;
  fcb->fields = static_cast<Drv_FLD*>(std::calloc(static_cast<size_t>(w.entries), sizeof(Drv_FLD)));
  if (!fcb->fields) return kHostNoMemory;
  return WalkLevel(w, -1, 0, false);
}

// The components of a key: 75 for a number outside 1..NFields, a group, a field without a
// DBF column or an array.
int32_t BuildComponents(Drv_FCB* fcb, Drv_KCB* k, const HostKey* key) {
  k->componentCount = key->componentCount;
  if (key->componentCount == 0) return 0;
  k->components = static_cast<KeyComponent*>(std::calloc(key->componentCount, sizeof(KeyComponent)));
  if (!k->components) return kHostNoMemory;
  for (int32_t c = 0; c < key->componentCount; ++c) {
    int32_t number = key->components[c];
    int32_t entry = number < 0 ? -number : number;
    if (number == INT32_MIN || entry < 1 || entry > fcb->fieldCount) return kHostBadDeclaration;
    Drv_FLD* field = &fcb->fields[entry - 1];
    if (field->type == kHostTypeGroup || field->over || field->elements > 1)
      return kHostBadDeclaration;
    k->components[c].field = field;
    k->components[c].descending = number < 0 ? 1 : 0;
  }
  return 0;
}

int32_t BuildKey(Drv_FCB* fcb, Drv_KCB* k, HostKey* key, int32_t i) {
  key->slot = k;
  k->ordinal = i;
  k->index = -1;
  if (EmptyText(key->name, key->nameLength) && EmptyText(key->label, key->labelLength))
    return DFSetKeyerror(k, kReportNoName, nullptr, nullptr);
  if (i >= kMaxKeys) return DFSetKeyerror(k, kReportLimit, nullptr, nullptr);
  k->owner = fcb;
  k->hostKey = key;
  char* name = nullptr;
  char* label = nullptr;
  int32_t r = CopyHostText(key->name, key->nameLength, &name);
  if (r == 0) r = CopyHostText(key->label, key->labelLength, &label);
  k->fileName = name;
  k->label = label;
  if (r != 0) return r;
  uint8_t flags = static_cast<uint8_t>(key->attributes & (kKeyAttrDuplicates | kKeyAttrCopied));
  const bool index = (key->attributes & kKeyAttrIndex) != 0;
  if (index) flags |= kKeyFlagIndex;
  if (key->componentCount == 0) {
    if (!index) return kHostBadDeclaration;
    flags |= kKeyFlagDynamic;
  }
  k->flags = flags;
  return BuildComponents(fcb, k, key);
}

int32_t BuildKeyBlocks(Drv_FCB* fcb) {
  const HostFile* file = fcb->hostFile;
  if (!file->keys || file->keyCount == 0) return 0;
  fcb->keys = static_cast<Drv_KCB*>(std::calloc(file->keyCount, sizeof(Drv_KCB)));
  if (!fcb->keys) return kHostNoMemory;
  for (int32_t i = 0; i < file->keyCount; ++i) {
    fcb->keyCount = i + 1;
    HostKey* key = file->keys[i];
    if (!key) return kHostBadDeclaration;
    int32_t r = BuildKey(fcb, &fcb->keys[i], key, i);
    if (r != 0) return r;
  }
  return 0;
}

// The report of a memo, or 0 when it has none. A too-large size stays refused even when the
// host lets the building go on: its buffer could never be filled by a memo read.
int32_t MemoReport(const Drv_FCB* fcb, Drv_MCB* m, const HostMemo* memo, int32_t i) {
  if ((fcb->attributes & kFcbAttrCreate) && EmptyText(memo->name, memo->nameLength) &&
      EmptyText(memo->label, memo->labelLength))
    return DFSetMemoerror(m, kReportNoName, nullptr, nullptr);
  if (i >= kMaxMemos) return DFSetMemoerror(m, kReportLimit, nullptr, nullptr);
  if (static_cast<uint32_t>(memo->size) > kMaxMemoSize) {
    int32_t r = DFSetMemoerror(m, kReportMemoSize, nullptr, nullptr);
    return r != 0 ? r : kHostBadDeclaration;
  }
  if (memo->attributes & kMemoAttrBlob) return DFSetMemoerror(m, kReportBlob, nullptr, nullptr);
  if (memo->attributes & kMemoAttrBytes) return DFSetMemoerror(m, kReportBytes, nullptr, nullptr);
  return 0;
}

int32_t BuildMemo(Drv_FCB* fcb, Drv_MCB* m, HostMemo* memo, int32_t i) {
  memo->ordinal = static_cast<uint8_t>(i + 1);
  memo->slot = m;
  m->hostMemo = memo;
  m->column = -1;
  int32_t r = MemoReport(fcb, m, memo, i);
  if (r != 0) return r;
  char* name = nullptr;
  char* label = nullptr;
  r = CopyHostText(memo->name, memo->nameLength, &name);
  if (r == 0) r = CopyHostText(memo->label, memo->labelLength, &label);
  m->name = name;
  m->label = label;
  if (r != 0) return r;
  m->attributes = memo->attributes;
  m->size = memo->size;
  m->owner = fcb;
  if (memo->size > 0) {
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(memo->size)));
    if (!buffer) return kHostNoMemory;
    std::memset(buffer, ' ', static_cast<size_t>(memo->size));
    m->buffer = buffer;
    memo->buffer = buffer;
  }
  return 0;
}

int32_t BuildMemoBlocks(Drv_FCB* fcb) {
  const HostFile* file = fcb->hostFile;
  if (!file->memos || file->memoCount == 0) return 0;
  fcb->memos = static_cast<Drv_MCB*>(std::calloc(file->memoCount, sizeof(Drv_MCB)));
  if (!fcb->memos) return kHostNoMemory;
  for (int32_t i = 0; i < file->memoCount; ++i) {
    fcb->memoCount = i + 1;
    HostMemo* memo = file->memos[i];
    if (!memo) return kHostBadDeclaration;
    int32_t r = BuildMemo(fcb, &fcb->memos[i], memo, i);
    if (r != 0) return r;
  }
  return 0;
}

void FreeFieldBlocks(Drv_FCB* fcb) {
  for (int32_t i = 0; fcb->fields && i < fcb->fieldCount; ++i) {
    Drv_FLD& f = fcb->fields[i];
    if (f.dbfName != f.name && f.dbfName != f.label) std::free(f.dbfName);
    std::free(f.label);
    std::free(f.name);
    std::free(f.picture);
    std::free(f.conversionPicture);
  }
  std::free(fcb->fields);
  fcb->fields = nullptr;
  fcb->fieldCount = 0;
}

void FreeKeyBlocks(Drv_FCB* fcb) {
  for (int32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
    Drv_KCB& k = fcb->keys[i];
    std::free(k.fileName);
    std::free(k.label);
    std::free(k.components);
    std::free(k.indexFileName);
    std::free(k.expression);
    std::free(k.marks);
    if (k.hostKey && k.hostKey->slot == &k) k.hostKey->slot = nullptr;
  }
  std::free(fcb->keys);
  fcb->keys = nullptr;
  fcb->keyCount = 0;
}

void FreeMemoBlocks(Drv_FCB* fcb) {
  for (int32_t i = 0; fcb->memos && i < fcb->memoCount; ++i) {
    Drv_MCB& m = fcb->memos[i];
    std::free(m.name);
    std::free(m.label);
    std::free(m.buffer);
    if (m.hostMemo) {
      // The host must not use a freed buffer.
      m.hostMemo->buffer = nullptr;
      if (m.hostMemo->slot == &m) m.hostMemo->slot = nullptr;
    }
  }
  std::free(fcb->memos);
  fcb->memos = nullptr;
  fcb->memoCount = 0;
}

}  // namespace

int32_t BuildDeclarationBlocks(Drv_FCB* fcb) {
  int32_t r = BuildFieldBlocks(fcb);
  if (r == 0) r = BuildKeyBlocks(fcb);
  if (r == 0) r = BuildMemoBlocks(fcb);
  return r;
}

void FreeDeclarationBlocks(Drv_FCB* fcb) {
  FreeFieldBlocks(fcb);
  FreeKeyBlocks(fcb);
  FreeMemoBlocks(fcb);
}
