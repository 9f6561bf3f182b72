#include "database/PageArena.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quillbrook {

namespace {

// 2 MiB: a huge page where the system gives them, and small enough that a cache's last chunk
// wastes little.
constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;
// Addresses only, no memory: enough for the page caches of many connections at their largest.
constexpr std::size_t kChunkCount = 8192;
constexpr std::size_t kRangeBytes = kChunkBytes * kChunkCount;
// Requests the arena takes: a page of 512 bytes up to 64 KiB with SQLite's bookkeeping beside it.
constexpr std::size_t kSmallestSlot = 512;
constexpr std::size_t kLargestSlot = 64 * 1024 + 4096;
constexpr std::size_t kSlotAlignment = 16;
// Emptied chunks whose memory is kept while another cache lives: one cache at its largest.
constexpr std::size_t kKeptChunks = 128;
// Page sizes at once; another size goes to the heap.
constexpr std::size_t kPoolCount = 8;

struct Pool;

// At the start of every chunk in use; the slots follow it.
struct Chunk {
    Pool *pool;
    void *freed;              // slots given back, linked through their first bytes
    std::size_t used;         // slots taken
    std::size_t neverTaken;   // index of the first slot never handed out
    std::size_t capacity;
    Chunk *previous, *next;   // in the pool's list of chunks with room
};

constexpr std::size_t kHeaderBytes = (sizeof(Chunk) + 63) / 64 * 64;

struct Pool {
    std::size_t slotBytes = 0; // 0: unused
    Chunk *withRoom = nullptr;
};

struct Arena {
    std::mutex mutex;
    bool reserved = false;
    bool failed = false;
    std::byte *begin = nullptr;
    std::size_t chunksEverUsed = 0;
    std::size_t chunksInUse = 0;
    // Chunks without memory behind them, and chunks emptied while another was in use, whose
    // memory is kept for the next cache (see retire()).
    std::array<std::uint32_t, kChunkCount> retired{};
    std::size_t retiredCount = 0;
    std::array<std::uint32_t, kKeptChunks> kept{};
    std::size_t keptCount = 0;
    std::array<Pool, kPoolCount> pools{};
};

Arena &arena()
{
    static Arena instance;
    return instance;
}

// The range's start, set once; owns() reads it without the lock.
std::atomic<std::uintptr_t> g_begin{0};

bool reserve(Arena &a)
{
    if (a.reserved || a.failed)
        return a.reserved;
    // One chunk more than needed, so the range can start on a chunk boundary.
    void *range = mmap(nullptr, kRangeBytes + kChunkBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (range == MAP_FAILED) {
        a.failed = true;
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(range);
    const std::uintptr_t aligned = (start + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
    if (aligned > start)
        munmap(range, aligned - start);
    const std::uintptr_t end = start + kRangeBytes + kChunkBytes;
    if (end > aligned + kRangeBytes)
        munmap(reinterpret_cast<void *>(aligned + kRangeBytes), end - (aligned + kRangeBytes));
    a.begin = reinterpret_cast<std::byte *>(aligned);
    a.reserved = true;
    g_begin.store(aligned, std::memory_order_release);
    return true;
}

Chunk *chunkOf(const void *slot)
{
    return reinterpret_cast<Chunk *>(reinterpret_cast<std::uintptr_t>(slot) / kChunkBytes * kChunkBytes);
}

void linkWithRoom(Pool &pool, Chunk *chunk)
{
    chunk->previous = nullptr;
    chunk->next = pool.withRoom;
    if (pool.withRoom)
        pool.withRoom->previous = chunk;
    pool.withRoom = chunk;
}

void unlinkWithRoom(Pool &pool, Chunk *chunk)
{
    if (chunk->previous)
        chunk->previous->next = chunk->next;
    else
        pool.withRoom = chunk->next;
    if (chunk->next)
        chunk->next->previous = chunk->previous;
    chunk->previous = chunk->next = nullptr;
}

// A chunk backed by memory for `pool`, or nullptr when the range is used up or the system
// refuses the memory.
Chunk *newChunk(Arena &a, Pool &pool)
{
    std::size_t index;
    bool backed = false;
    if (a.keptCount > 0) {
        index = a.kept[--a.keptCount];
        backed = true;
    } else if (a.retiredCount > 0) {
        index = a.retired[--a.retiredCount];
    } else if (a.chunksEverUsed < kChunkCount) {
        index = a.chunksEverUsed++;
    } else {
        return nullptr;
    }
    std::byte *address = a.begin + index * kChunkBytes;
    if (!backed && mprotect(address, kChunkBytes, PROT_READ | PROT_WRITE) != 0) {
        a.retired[a.retiredCount++] = static_cast<std::uint32_t>(index);
        return nullptr;
    }
    auto *chunk = reinterpret_cast<Chunk *>(address);
    *chunk = Chunk{&pool, nullptr, 0, 0, (kChunkBytes - kHeaderBytes) / pool.slotBytes, nullptr, nullptr};
    ++a.chunksInUse;
    linkWithRoom(pool, chunk);
    return chunk;
}

void decommit(Arena &a, std::size_t index)
{
    // Mapping it anew drops its pages; PROT_NONE keeps a stray access from reading old data.
    mmap(a.begin + index * kChunkBytes, kChunkBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
         -1, 0);
    a.retired[a.retiredCount++] = static_cast<std::uint32_t>(index);
}

// Takes an empty chunk out of use. While another chunk is still in use, its memory is kept for
// the next chunk: when a new snapshot replaces the old, the old cache empties while the new one
// fills, and the new one then takes memory the system need not fault in and clear page by page
// again. Once no chunk is in use (the last connection closed), all of it goes back to the system.
void retire(Arena &a, Chunk *chunk)
{
    unlinkWithRoom(*chunk->pool, chunk);
    const auto index = static_cast<std::size_t>((reinterpret_cast<std::byte *>(chunk) - a.begin) / kChunkBytes);
    --a.chunksInUse;
    if (a.chunksInUse > 0 && a.keptCount < kKeptChunks) {
        a.kept[a.keptCount++] = static_cast<std::uint32_t>(index);
        return;
    }
    decommit(a, index);
    if (a.chunksInUse == 0) {
        while (a.keptCount > 0)
            decommit(a, a.kept[--a.keptCount]);
    }
}

Pool *poolFor(Arena &a, std::size_t slotBytes)
{
    for (Pool &pool : a.pools) {
        if (pool.slotBytes == slotBytes)
            return &pool;
    }
    for (Pool &pool : a.pools) {
        if (pool.slotBytes == 0) {
            pool.slotBytes = slotBytes;
            return &pool;
        }
    }
    return nullptr;
}

} // namespace

void *PageArena::allocate(std::size_t size)
{
    if (size < kSmallestSlot || size > kLargestSlot)
        return nullptr;
    const std::size_t slotBytes = (size + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment;
    Arena &a = arena();
    const std::lock_guard lock(a.mutex);
    if (!reserve(a))
        return nullptr;
    Pool *pool = poolFor(a, slotBytes);
    if (!pool)
        return nullptr;
    Chunk *chunk = pool->withRoom ? pool->withRoom : newChunk(a, *pool);
    if (!chunk)
        return nullptr;
    void *slot;
    if (chunk->freed) {
        slot = chunk->freed;
        chunk->freed = *static_cast<void **>(slot);
    } else {
        slot = reinterpret_cast<std::byte *>(chunk) + kHeaderBytes + chunk->neverTaken++ * slotBytes;
    }
    if (++chunk->used == chunk->capacity)
        unlinkWithRoom(*pool, chunk);
    return slot;
}

bool PageArena::owns(const void *memory)
{
    const std::uintptr_t begin = g_begin.load(std::memory_order_acquire);
    return begin != 0 && reinterpret_cast<std::uintptr_t>(memory) - begin < kRangeBytes;
}

void PageArena::release(void *memory)
{
    Arena &a = arena();
    const std::lock_guard lock(a.mutex);
    Chunk *chunk = chunkOf(memory);
    if (chunk->used-- == chunk->capacity)
        linkWithRoom(*chunk->pool, chunk);
    if (chunk->used == 0) {
        retire(a, chunk);
        return;
    }
    *static_cast<void **>(memory) = chunk->freed;
    chunk->freed = memory;
}

std::size_t PageArena::sizeOf(const void *memory)
{
    // The pool's slot size never changes while a chunk of it is in use.
    return chunkOf(memory)->pool->slotBytes;
}

std::size_t PageArena::chunkBytes()
{
    Arena &a = arena();
    const std::lock_guard lock(a.mutex);
    return a.chunksInUse * kChunkBytes;
}

std::size_t PageArena::keptBytes()
{
    Arena &a = arena();
    const std::lock_guard lock(a.mutex);
    return a.keptCount * kChunkBytes;
}

} // namespace quillbrook
