#pragma once

#include <cstddef>

namespace quillbrook {

// Memory for the pages of database files' page caches, kept apart from the heap that SQLite takes
// everything else from. A page cache of a large snapshot takes a page at a time as a statement
// reads the file; taken from the heap, those pages would lie between the small records that the
// same statement's sort allocates meanwhile, and the sort would then walk up to the whole cache's
// span instead of its own records. Here the pages sit in slots of their own size, in 2 MiB chunks
// of one reserved range of addresses: a chunk is backed by memory only from its first use. An
// emptied chunk's memory goes back to the system when no other chunk is in use (the last
// connection closed); while one is, it is kept for the next chunk (at most one largest cache's
// worth), as a new snapshot's cache fills while the old one's is freed.
//
// Thread-safe. SQLite's allocator hands page-sized requests of file page caches here
// (MemoryBudget); everything here is static, as SQLite's allocator is.
class PageArena {
public:
    // A slot of at least `size` bytes, 16-byte aligned, or nullptr when the arena takes no
    // requests of that size or has no room left (the caller then takes heap memory).
    static void *allocate(std::size_t size);
    // Whether `memory` is a slot of this arena (any pointer may be asked, nullptr too).
    static bool owns(const void *memory);
    // Frees a slot of this arena.
    static void release(void *memory);
    // The usable size of a slot of this arena.
    static std::size_t sizeOf(const void *memory);

    // The bytes of the chunks in use now, whether or not their slots are taken.
    static std::size_t chunkBytes();
    // The bytes of emptied chunks whose memory is kept for the next.
    static std::size_t keptBytes();
};

} // namespace quillbrook
