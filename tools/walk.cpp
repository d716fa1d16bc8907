/*
 * Delivers index entries one per Next call, in either direction. Start must succeed first; it
 * chooses between the engine's moves and the walk's own page path. On the own path a step function
 * moves the position and Deliver then reads the entry there without moving it. levels_[depth_] is
 * the page of the current entry, and each level above it remembers the link that was followed
 * down.
 */
#include "tools/walk.h"

#include <cstdio>

#include "index/ntx_file.h"
#include "index/page_cache.h"
#include "index/search.h"
#include "table/engine_error.h"
#include "table/io.h"

namespace {

// The first page is the header and holds no entries: 5 pages of at most 10 items give 40. The test
// also keeps an empty file from wrapping below zero.
uint64_t MaxEntries(const NtxIndex& index) {
  uint64_t pages = index.fileLength / kNtxPageSize;
  return pages > 1 ? (pages - 1) * index.geometry.maxItems : 0;
}

}  // namespace

int32_t IndexWalk::Start(int32_t handle, bool reverse) {
  index_ = FindIndex(handle);
  if (!index_) return SetEngineError(kErrInvalidHandle);
  handle_ = handle;
  reverse_ = reverse;
  throughEngine_ = index_->Has(kIndexShared);
  started_ = false;
  ended_ = false;
  limit_ = MaxEntries(*index_);
  delivered_ = 0;
  depth_ = -1;
  engineKey_.assign(static_cast<size_t>(index_->keySize()) + 1, 0);
  // Sized once per walk, so references to a Level stay valid while Push fills deeper ones. The
  // size is also the depth limit.
  if (!throughEngine_) levels_.resize(static_cast<size_t>(index_->stackLength()));
  return 0;
}

int32_t IndexWalk::Next(IndexEntryView* entry) {
  if (ended_) return 0;
  int32_t status = 0;
  if (throughEngine_) {
    status = NextThroughEngine(entry);
  } else {
    status = reverse_ ? StepBackward() : StepForward();
    if (status > 0) status = Deliver(entry);
  }
  started_ = true;
  // The end is remembered, so further calls keep answering 0 without moving.
  if (status == 0) ended_ = true;
  // With a limit of 40, the 41st entry becomes the error.
  if (status > 0 && ++delivered_ > limit_) return SetEngineError(kErrCorrupted);
  return status;
}

int32_t IndexWalk::NextThroughEngine(IndexEntryView* entry) {
  char* key = engineKey_.data();
  uint32_t recno = 0;
  const int32_t status = reverse_ ? (started_ ? NtxPrevious(handle_, key, &recno)
                                              : NtxLast(handle_, key, &recno))
                                  : (started_ ? NtxNext(handle_, key, &recno)
                                              : NtxFirst(handle_, key, &recno));
  if (status < 0) return status;
  // An empty index and a move past the last entry are both the normal end of the walk.
  if (status == kStatusEmpty || status == kStatusNoEntry) return 0;
  entry->key = std::string_view(key, static_cast<size_t>(index_->keySize()));
  entry->recno = recno;
  return 1;
}

NtxPageView IndexWalk::View(Level& level) const {
  return NtxPageView(level.bytes, index_->geometry);
}

// Reads `page` as the next level, with the checks of the engine's page fetch (a page offset
// inside the file, a sound page) and of its descent (no deeper than the position stack).
int32_t IndexWalk::Push(uint32_t page) {
  // This also stops a chain of child links that loops back on itself.
  if (depth_ + 1 >= static_cast<int32_t>(levels_.size())) return SetEngineError(kErrCorrupted);
  if (!ValidPageOffset(*index_, page)) return SetEngineError(kErrReposition);
  Level& level = levels_[static_cast<size_t>(depth_ + 1)];
  int32_t rc = IoReadAt(index_->file, level.bytes, kNtxPageSize, page);
  if (rc < 0) return rc;
  if (NtxValidatePage(level.bytes, index_->geometry) < 0) return SetEngineError(kErrCorrupted);
  // The depth grows only after all checks pass, so a failed push leaves the path ending at the
  // last accepted page.
  ++depth_;
  level.page = page;
  level.item = 0;
  return 0;
}

// Below the root, a page without keys is damage.
int32_t IndexWalk::DescendLeftmost(uint32_t child) {
  while (child != 0) {
    const int32_t rc = Push(child);
    if (rc < 0) return rc;
    NtxPageView view = View(levels_[static_cast<size_t>(depth_)]);
    if (view.Count() == 0) return SetEngineError(kErrCorrupted);
    child = view.Child(0);
  }
  // Push left item at 0, which is the leaf's first key. If child was 0 from the start, nothing was
  // pushed and the current item stands.
  return 0;
}

int32_t IndexWalk::DescendRightmost(uint32_t child) {
  while (child != 0) {
    const int32_t rc = Push(child);
    if (rc < 0) return rc;
    Level& level = levels_[static_cast<size_t>(depth_)];
    NtxPageView view = View(level);
    if (view.Count() == 0) return SetEngineError(kErrCorrupted);
    // A page has one more link than keys, so item Count() is its right-most link.
    level.item = view.Count();
    child = view.Child(view.Count());
  }
  // The leaf has no link to follow, so it steps back from the link to its last key: with 3 keys,
  // item 3 becomes 2. The caller must pass a nonzero child, or this would move the level it came
  // from.
  --levels_[static_cast<size_t>(depth_)].item;
  return 0;
}

// 1 positioned on the next entry, 0 after the last one, or an error.
int32_t IndexWalk::StepForward() {
  if (!started_) {
    int32_t rc = Push(index_->rootPage);
    if (rc < 0) return rc;
    NtxPageView root = View(levels_[0]);
    if (root.Count() == 0) return 0;  // an empty index
    rc = DescendLeftmost(root.Child(0));
    return rc < 0 ? rc : 1;
  }
  Level* here = &levels_[static_cast<size_t>(depth_)];
  NtxPageView view = View(*here);
  // After key i comes the subtree of link i + 1, and if there is none, key i + 1 of the same page.
  ++here->item;
  if (here->item <= view.Count() && view.Child(static_cast<uint32_t>(here->item)) != 0) {
    const int32_t rc = DescendLeftmost(view.Child(static_cast<uint32_t>(here->item)));
    return rc < 0 ? rc : 1;
  }
  // Climbs out of finished pages. A parent's item is the link followed, and the key of that number
  // comes right after its subtree: with 2 keys, returning from link 1 gives key 1, while returning
  // from link 2 climbs again.
  while (here->item >= View(*here).Count()) {
    if (depth_ == 0) return 0;
    --depth_;
    here = &levels_[static_cast<size_t>(depth_)];
  }
  return 1;
}

int32_t IndexWalk::StepBackward() {
  if (!started_) {
    int32_t rc = Push(index_->rootPage);
    if (rc < 0) return rc;
    Level& root = levels_[0];
    NtxPageView view = View(root);
    if (view.Count() == 0) return 0;
    root.item = view.Count();
    const uint32_t child = view.Child(view.Count());
    // A root without children is itself the leaf, so its last key is the start.
    if (child == 0) {
      --root.item;
      return 1;
    }
    rc = DescendRightmost(child);
    return rc < 0 ? rc : 1;
  }
  Level& here = levels_[static_cast<size_t>(depth_)];
  NtxPageView view = View(here);
  // Everything under link i sorts before key i, so that subtree comes first, entered at its right
  // end.
  if (here.item >= 0 && view.Child(static_cast<uint32_t>(here.item)) != 0) {
    const int32_t rc = DescendRightmost(view.Child(static_cast<uint32_t>(here.item)));
    return rc < 0 ? rc : 1;
  }
  if (here.item > 0) {
    --here.item;
    return 1;
  }
  for (;;) {
    if (depth_ == 0) return 0;
    --depth_;
    Level& up = levels_[static_cast<size_t>(depth_)];
    // Before the subtree of link i comes key i - 1. From link 0 this gives -1, meaning the page is
    // used up and the climb goes on.
    --up.item;
    if (up.item >= 0) return 1;
  }
}

int32_t IndexWalk::Deliver(IndexEntryView* entry) {
  Level& level = levels_[static_cast<size_t>(depth_)];
  NtxPageView view = View(level);
  // An item equal to the count is a link without a key, so there is no entry to deliver.
  if (level.item < 0 || level.item >= view.Count()) return SetEngineError(kErrCorrupted);
  const auto item = static_cast<uint32_t>(level.item);
  entry->key = std::string_view(reinterpret_cast<const char*>(view.Key(item)),
                                index_->geometry.keySize);
  entry->recno = view.RecordNumber(item);
  return 1;
}

// If Start fails, the loop is skipped and its error is answered.
int32_t WalkIndex(int32_t handle, bool reverse,
                  const std::function<void(const IndexEntry&)>& visit) {
  IndexWalk walk;
  int32_t status = walk.Start(handle, reverse);
  IndexEntryView view;
  IndexEntry entry;
  while (status >= 0 && (status = walk.Next(&view)) > 0) {
    // The same IndexEntry is refilled for each visit, so a visitor that keeps one must copy it.
    entry.key.assign(view.key);
    entry.recno = view.recno;
    visit(entry);
  }
  return status < 0 ? status : 0;
}

void WriteLine(const std::string& line) {
  // Written by length, so zero bytes inside the line are output too.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}
