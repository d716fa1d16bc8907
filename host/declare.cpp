/*
 * Collects a file's fields, groups, keys and memos, then lays them out as the plain structures of
 * the host interface. Field and BeginGroup append to one flat entry list while levels_, a stack of
 * open groups, tracks the running offsets; EndGroup folds a finished group into the level around
 * it. Build closes what is still open, fills the HostFile and links the keys and memos to it. The
 * object owns the returned HostFile, so it must outlive its use, and another Build or a Release
 * ends the life of the previous one.
 */
#include "host/declare.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

FileDeclaration::FileDeclaration(std::string name) : name_(std::move(name)) {
  // Entry 0 stands for the whole record and the first level for its running offset. EndGroup never
  // pops that level, so levels_.front() and levels_.back() stay valid.
  HostLayoutEntry record{};
  record.type = kHostTypeGroup;
  record.label = "";
  record.name = "";
  record.picture = "";
  entries_.push_back(record);
  levels_.push_back(Level{0, 0});
}

FileDeclaration::~FileDeclaration() { Release(); }

// Like the setters below, this stores a value for the next Build; a HostFile already built does
// not change.
FileDeclaration& FileDeclaration::NameLength(int32_t convention) {
  nameConvention_ = convention;
  return *this;
}
FileDeclaration& FileDeclaration::DriverString(std::string text) {
  driverString_ = std::move(text);
  return *this;
}
FileDeclaration& FileDeclaration::ExtraText(std::string text) {
  extraText_ = std::move(text);
  return *this;
}
FileDeclaration& FileDeclaration::Attributes(uint8_t bits) {
  attributes_ = bits;
  return *this;
}
FileDeclaration& FileDeclaration::LinkBits(uint8_t bits) {
  linkBits_ = bits;
  return *this;
}
FileDeclaration& FileDeclaration::Reactivate(int32_t word) {
  reactivate_ = word;
  return *this;
}

namespace {

// The product of an entry's dimensions (1 without any), computed in 64 bits.
int64_t ElementsOf(const HostLayoutEntry& e) {
  int64_t n = 1;
  for (int d = 0; d < e.dimensionCount && d < kLayoutMaxDimensions; ++d) {
    n *= e.dimensions[d];
    // Stopping at the limit keeps the next product, at most about 2^31 times 2^31, within 64 bits.
    if (n > INT32_MAX) return INT32_MAX;
    if (n < -static_cast<int64_t>(INT32_MAX)) return -static_cast<int64_t>(INT32_MAX);
  }
  return n;
}

}  // namespace

// The pointers end up in layout entries and host objects, so growth of texts_ must not move
// earlier strings. Release leaves texts_ alone, because entries_ still points into it.
const char* FileDeclaration::Keep(const std::string& text) {
  texts_.push_back(text);
  return texts_.back().c_str();
}

// Answers the new entry's index, which is 1 for the first field. A field of 4 bytes with
// dimensions 3 and 2 at offset 10 takes 24 bytes, so the next one starts at 34.
int FileDeclaration::AddEntry(uint8_t type, std::string label, int32_t elementSize,
                              const FieldOptions& options) {
  HostLayoutEntry e{};
  Level& level = levels_.back();
  e.type = type;
  e.elementSize = elementSize;
  e.label = Keep(label);
  e.name = Keep(options.name);
  e.picture = Keep(options.picture);
  // The size is computed in 64 bits: declarations that do not fit a record are the driver's to
  // refuse, not the declaration API's to overflow on.
  int64_t size = elementSize;
  size_t dims = options.dimensions.size();
  if (dims > kLayoutMaxDimensions) dims = kLayoutMaxDimensions;
  for (size_t d = 0; d < dims; ++d) {
    e.dimensions[d] = options.dimensions[d];
    // Past the limit the product stops growing, but the loop goes on so that the remaining
    // dimensions are still copied.
    if (size > INT32_MAX || size < -static_cast<int64_t>(INT32_MAX)) continue;
    size *= options.dimensions[d];
  }
  if (size > INT32_MAX) size = INT32_MAX;
  if (size < INT32_MIN) size = INT32_MIN;
  e.dimensionCount = static_cast<uint8_t>(dims);
  // An entry laid over an earlier one shares its offset and leaves the running offset alone, so it
  // adds nothing to the record size.
  if (options.over > 0 && static_cast<size_t>(options.over) < entries_.size()) {
    e.offset = entries_[static_cast<size_t>(options.over)].offset;
  } else {
    e.offset = level.offset;
    // A group's size is unknown until its members are in; EndGroup advances the offset for it.
    if (type != kHostTypeGroup) {
      int64_t end = static_cast<int64_t>(level.offset) + size;
      level.offset = static_cast<int32_t>(end > INT32_MAX ? INT32_MAX : end < 0 ? 0 : end);
    }
  }
  // Only direct members count: a group of 5 fields adds 1 to the level around it.
  ++level.members;
  entries_.push_back(e);
  return static_cast<int>(entries_.size()) - 1;
}

int FileDeclaration::Field(uint8_t type, std::string label, int32_t elementSize,
                           FieldOptions options) {
  return AddEntry(type, std::move(label), elementSize, options);
}

int FileDeclaration::BeginGroup(std::string label, FieldOptions options) {
  bool over = options.over > 0;
  int entry = AddEntry(kHostTypeGroup, std::move(label), 0, options);
  // The members start at the group's own offset, in a level of their own.
  levels_.push_back(Level{entry, entries_[static_cast<size_t>(entry)].offset, 0, over});
  return entry;
}

void FileDeclaration::EndGroup() {
  // A surplus EndGroup does nothing, which protects the record level.
  if (levels_.size() <= 1) return;
  Level inner = levels_.back();
  levels_.pop_back();
  HostLayoutEntry& group = entries_[static_cast<size_t>(inner.entry)];
  group.memberCount = inner.members;
  // The members describe one element; a dimensioned group takes size x elements.
  group.elementSize = inner.offset - group.offset;
  if (!inner.over) {
    // A group at offset 10 whose members end at 16 has an element size of 6; with 3 elements the
    // outer offset becomes 10 + 6 * 3 = 28.
    int64_t end = static_cast<int64_t>(group.offset) + group.elementSize * ElementsOf(group);
    levels_.back().offset = static_cast<int32_t>(end > INT32_MAX ? INT32_MAX : end < 0 ? 0 : end);
  }
}

// Answers the key's number counted from 1, or 0 when a limit is exceeded and nothing was added.
// KeyObject counts from 0 instead.
int FileDeclaration::Key(std::string name, std::string label, std::vector<int32_t> components,
                         uint32_t attributes) {
  if (keys_.size() >= kMaxListEntries || components.size() > kMaxListEntries) return 0;
  keys_.push_back(KeyDecl{std::move(name), std::move(label), std::move(components), attributes});
  return static_cast<int>(keys_.size());
}

int FileDeclaration::Memo(std::string name, std::string label, int32_t size, uint8_t attributes) {
  if (memos_.size() >= kMaxListEntries) return 0;
  memos_.push_back(MemoDecl{std::move(name), std::move(label), size, attributes});
  return static_cast<int>(memos_.size());
}

// An open group is not included yet: its size reaches the record level at its EndGroup.
int32_t FileDeclaration::RecordSize() const { return levels_.front().offset; }

void FileDeclaration::Release() {
  // Keys come from calloc and memos from new, so each list is freed in its own way.
  for (HostKey* k : keyObjects_) std::free(k);
  for (HostMemo* m : memoObjects_) delete m;
  keyObjects_.clear();
  memoObjects_.clear();
  file_.reset();
}

HostFile* FileDeclaration::Build() {
  Release();
  while (levels_.size() > 1) EndGroup();
  entries_[0].elementSize = RecordSize();
  entries_[0].memberCount = levels_.front().members;
  layout_.fieldCount = static_cast<int32_t>(entries_.size()) - 1;
  // entries_ may move when it grows, so fields declared after this point need another Build.
  layout_.entries = entries_.data();
  // The extra byte keeps the buffer non-empty for a record of size 0.
  record_.assign(static_cast<size_t>(RecordSize()) + 1, ' ');

  file_ = std::make_unique<HostFile>();
  std::memset(file_.get(), 0, sizeof(HostFile));
  HostFile* f = file_.get();
  if (nameConvention_ == kTextLengthByte) {
    // The length goes in front as one byte: the name AB is stored as 2, 'A', 'B'.
    encodedName_.assign(1, static_cast<char>(static_cast<uint8_t>(name_.size())));
    encodedName_ += name_;
    f->name = encodedName_.c_str();
  } else {
    f->name = Keep(name_);
  }
  // A nonzero convention is passed on in place of the length; with 0 the field carries the real
  // length.
  f->nameLength = nameConvention_ ? nameConvention_ : static_cast<int32_t>(name_.size());
  f->driverString = Keep(driverString_);
  f->driverStringLength = static_cast<int32_t>(driverString_.size());
  f->extraText = Keep(extraText_);
  f->extraTextLength = static_cast<int32_t>(extraText_.size());
  f->recordBuffer = record_.data();
  f->recordLength = RecordSize();
  f->layout = &layout_;
  f->attributes = attributes_;
  f->linkBits = linkBits_;
  f->reactivate = reactivate_;

  for (const KeyDecl& k : keys_) {
    size_t n = k.components.size() > 255 ? 255 : k.components.size();
    // The components trail the structure in one allocation, so its size depends on n. n is held to
    // 255 because componentCount is one byte.
    HostKey* key = static_cast<HostKey*>(std::calloc(1, sizeof(HostKey) + n * sizeof(int32_t)));
    if (!key) continue;
    key->name = Keep(k.name);
    key->nameLength = static_cast<int32_t>(k.name.size());
    key->label = Keep(k.label);
    key->labelLength = static_cast<int32_t>(k.label.size());
    key->attributes = k.attributes;
    key->componentCount = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) key->components[i] = k.components[i];
    keyObjects_.push_back(key);
  }
  for (const MemoDecl& m : memos_) {
    HostMemo* memo = new HostMemo();
    std::memset(memo, 0, sizeof(HostMemo));
    memo->name = Keep(m.name);
    memo->nameLength = static_cast<int32_t>(m.name.size());
    memo->label = Keep(m.label);
    memo->labelLength = static_cast<int32_t>(m.label.size());
    memo->attributes = m.attributes;
    memo->size = m.size;
    memoObjects_.push_back(memo);
  }
  // Taken after the last push_back, since growth can move the arrays. An empty list is passed as
  // null.
  f->keys = keyObjects_.empty() ? nullptr : keyObjects_.data();
  f->memos = memoObjects_.empty() ? nullptr : memoObjects_.data();
  f->keyCount = static_cast<uint8_t>(keyObjects_.size() > 255 ? 255 : keyObjects_.size());
  f->memoCount = static_cast<uint8_t>(memoObjects_.size() > 255 ? 255 : memoObjects_.size());
  return f;
}

HostKey* FileDeclaration::KeyObject(int i) {
  return i >= 0 && static_cast<size_t>(i) < keyObjects_.size() ? keyObjects_[static_cast<size_t>(i)]
                                                               : nullptr;
}

HostMemo* FileDeclaration::MemoObject(int i) {
  return i >= 0 && static_cast<size_t>(i) < memoObjects_.size()
             ? memoObjects_[static_cast<size_t>(i)]
             : nullptr;
}
