// Insertion and deletion of NTX index entries, page allocation and the free-page list.
#pragma once

#include <cstdint>
#include <vector>

struct NtxIndex;

// key: `length` bytes taken unchanged, zero bytes included (a key computed from a record is
// key size bytes, and a C field that other programs pad with zero bytes keeps them); a shorter
// key is padded with spaces, bytes beyond the key size are ignored. 0; 211 for a unique index
// that already holds the key; -236; -242 (a shared index without the update lock and without
// automatic locking); or an error.
[[nodiscard]] int32_t NtxAddKey(int32_t engineHandle, const char* key, uint32_t length,
                                uint32_t recno);
// key as for NtxAddKey. 0; 203 when no entry follows the deleted one; 204 when the entry is not
// in the index; 202 when the index is empty; -236; -242; or an error.
[[nodiscard]] int32_t NtxDeleteKey(int32_t engineHandle, const char* key, uint32_t length,
                                   uint32_t recno);
// The same for a key given as a zero-terminated text: its bytes before the terminator (at most
// key size), padded with spaces; on an index that compares bytes, key size bytes.
[[nodiscard]] int32_t NtxAddKey(int32_t engineHandle, const char* text, uint32_t recno);
[[nodiscard]] int32_t NtxDeleteKey(int32_t engineHandle, const char* text, uint32_t recno);

// A page for the tree: from the free-page list when it holds a sound chain, else appended at
// the end of the file. The page is cached (the current page), marked modified and initialised.
[[nodiscard]] int32_t PageAllocate(NtxIndex& index, uint32_t* pageOffset);
// Puts a page on the free-page list (or, when its link could not be written so that every
// reader finds it, leaves it off: the page stays unused until the next rebuild).
[[nodiscard]] int32_t PageRelease(NtxIndex& index, uint32_t pageOffset);

// The next link of a free page, in either layout: this engine's (the first 4 bytes) or other
// writers' (item count 0, the child field of the item that slot entry 0 locates). A link is
// valid when it is 0 or a page offset inside the file. 0 with the link; -206 when neither
// layout gives a valid link, or both give valid but different ones.
[[nodiscard]] int32_t ResolveFreeLink(const NtxIndex& index, const uint8_t* page, uint32_t* link);
// Copies a page's 1024 bytes for inspection without disturbing the cache order: the cached
// copy when the page is cached, else the file's.
[[nodiscard]] int32_t PeekPage(NtxIndex& index, uint32_t pageOffset, uint8_t* out);
// Walks the free-page list from its head: a chain of distinct valid pages, each link resolved
// with ResolveFreeLink. 0 with the chain in list order, or -206.
[[nodiscard]] int32_t ReadFreeChain(NtxIndex& index, std::vector<uint32_t>* chain);
