// The free-page list: page allocation and release, and the reader of lists in both layouts.
//
// Layouts of a free page (its link is the file offset of the next free page, 0 at the end):
//  - this engine's: the link in the first 4 bytes;
//  - other writers': item count 0 (both bytes), the page's slot table kept (a permutation of
//    its item slots), the link in the child field of the item that slot entry 0 locates.
//
// Dual form. A page this engine puts on the list is written so that both readings give its
// link: the link goes into the first 4 bytes, whose upper half u = link >> 16 is then what the
// other reading takes as slot entry 0, and again where that reading looks for it:
//   u                          the other reading takes   dual form
//   0 (link below 64 KB)       bytes 0..3: the link      the first 4 bytes alone
//   3 (192 KB up to 256 KB)    bytes 3..6                bytes 3..6 hold the link as well
//   4 .. 1020                  bytes u..u+3              bytes u..u+3 hold the link as well
//   1, 2, 1021 and above       bytes that overlap the link or lie past the page: no dual form
// A link "fits" when it has a dual form (0 fits). A page whose offset does not fit can be named
// by the header alone, never by another page.
//
// Placement of a released page p (PageRelease):
//  1. the head fits: p goes to the head, its link is the old head;
//  2. else, when p fits: p goes after the first list page whose link fits (the tail's link, 0,
//     always does), taking over that link; that page then links to p;
//  3. else no link can name p: the handle keeps it aside (`parkedPages`) and allocates it again
//     before the file grows. On disk it stays off every list (the checker counts it as unused),
//     and once the handle closes it stays unused until a rebuild. Such a page never stops a
//     later release.
// A list found damaged or ambiguous is left alone: released pages are kept aside as in 3.
//
// Reading a list (ReadFreeList): two readings are followed from the head, one preferring this
// engine's layout (the other one where the first 4 bytes name no page), one preferring the
// other layout (this engine's where the page is not of that layout or its link names no page).
// A link names a page when it is 0 or a page-aligned offset inside the file. A reading passes
// when its chain runs through distinct pages that are not tree pages and ends at 0. Equal
// readings are taken without a tree walk; when they differ, the one that passes wins; when both
// pass, the list is ambiguous; when none passes, it is damaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NtxIndex;

// True when a link can be written so that both layouts read it (see the table above).
bool FreeLinkFitsBothLayouts(uint32_t link);
// Writes the link of a free page in the dual form; the link must fit.
void WriteFreeLink(uint8_t* page, uint32_t link);

enum class FreeListVerdict : uint8_t { kSound, kAmbiguous, kDamaged };

struct FreeListReading {
  FreeListVerdict verdict = FreeListVerdict::kSound;
  std::vector<uint32_t> chain;       // kSound: the list in order; kAmbiguous: the first reading
  std::vector<uint32_t> otherChain;  // kAmbiguous: the second reading
  std::string problem;               // kDamaged: the first break; kAmbiguous: what differs
};

// Reads the list from the index's head. `treePages`: per page number (offset / 1024), non-zero
// for a tree page; null to walk the tree here when the two readings differ (a tree that cannot
// be walked makes such a list damaged). 0 with the verdict, or an I/O error.
[[nodiscard]] int32_t ReadFreeList(NtxIndex& index, const std::vector<uint8_t>* treePages,
                                   FreeListReading* out);

// A page for the tree: one kept aside by this handle, else the head of a sound list, else one
// appended at the end of the file. The page is cached (the current page), marked modified and
// initialised (item count 0, fresh slot table).
[[nodiscard]] int32_t PageAllocate(NtxIndex& index, uint32_t* pageOffset);
// Puts a page that left the tree on the free-page list (placement above).
[[nodiscard]] int32_t PageRelease(NtxIndex& index, uint32_t pageOffset);
