#include "database/MemoryBudget.h"

#include "database/PageArena.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace quillbrook {

namespace {

// Each block carries the id of the budget that counted it (0: none) in front of what SQLite sees,
// so a free gives back to that budget only, and only while it still runs on the freeing thread.
constexpr int kHeader = 16;

struct ThreadBudget {
    std::uint64_t id = 0; // 0: no budget on this thread
    std::int64_t used = 0;
    std::int64_t allowance = 0;
    int exempt = 0; // inside a call of a file's page cache
    int pageBytes = 0; // inside a file's page cache asked for a page: its page size
    bool refused = false; // an allocation failed while the budget lived
};

thread_local ThreadBudget t_budget;
std::atomic<std::uint64_t> g_nextId{1};
sqlite3_mem_methods g_heap{};
sqlite3_pcache_methods2 g_cache{};
bool g_installed = false;

bool counting()
{
    return t_budget.id != 0 && t_budget.exempt == 0;
}

std::uint64_t &owner(void *base)
{
    return *static_cast<std::uint64_t *>(base);
}

void *userPart(void *base)
{
    return static_cast<char *>(base) + kHeader;
}

void *basePart(void *user)
{
    return static_cast<char *>(user) - kHeader;
}

// What a failed allocation returns, noted for the budget of the thread, if any.
void *refuse()
{
    if (t_budget.id != 0)
        t_budget.refused = true;
    return nullptr;
}

void giveBack(void *base)
{
    if (owner(base) != 0 && owner(base) == t_budget.id)
        t_budget.used -= g_heap.xSize(base);
}

// A page of a file's page cache (its bytes and the cache's bookkeeping of it) from the page arena,
// apart from the heap; nullptr for any other request. The cache's other allocations (its hash
// table grows in powers of two) are never between one page size and the next.
void *pageSlot(int size)
{
    const int page = t_budget.pageBytes;
    if (page == 0 || size <= page || size >= 2 * page)
        return nullptr;
    return PageArena::allocate(static_cast<std::size_t>(size));
}

void *countedMalloc(int size)
{
    if (size < 0 || size > INT32_MAX - kHeader)
        return refuse();
    if (void *slot = pageSlot(size))
        return slot;
    const bool counts = counting();
    if (counts && t_budget.used + g_heap.xRoundup(size + kHeader) > t_budget.allowance)
        return refuse();
    void *base = g_heap.xMalloc(size + kHeader);
    if (!base)
        return refuse();
    owner(base) = counts ? t_budget.id : 0;
    if (counts)
        t_budget.used += g_heap.xSize(base);
    return userPart(base);
}

void countedFree(void *user)
{
    if (!user)
        return;
    if (PageArena::owns(user)) {
        PageArena::release(user);
        return;
    }
    void *base = basePart(user);
    giveBack(base);
    g_heap.xFree(base);
}

void *countedRealloc(void *user, int size)
{
    if (size < 0 || size > INT32_MAX - kHeader)
        return refuse();
    if (PageArena::owns(user)) {
        void *moved = countedMalloc(size);
        if (!moved)
            return nullptr;
        std::memcpy(moved, user, std::min(PageArena::sizeOf(user), static_cast<std::size_t>(size)));
        PageArena::release(user);
        return moved;
    }
    void *base = basePart(user);
    const bool counts = counting();
    const std::int64_t before = owner(base) != 0 && owner(base) == t_budget.id ? g_heap.xSize(base) : 0;
    if (counts && t_budget.used - before + g_heap.xRoundup(size + kHeader) > t_budget.allowance)
        return refuse();
    void *moved = g_heap.xRealloc(base, size + kHeader);
    if (!moved)
        return refuse();
    t_budget.used -= before;
    owner(moved) = counts ? t_budget.id : 0;
    if (counts)
        t_budget.used += g_heap.xSize(moved);
    return userPart(moved);
}

int countedSize(void *user)
{
    if (PageArena::owns(user))
        return static_cast<int>(PageArena::sizeOf(user));
    return user ? g_heap.xSize(basePart(user)) - kHeader : 0;
}

int countedRoundup(int size)
{
    if (size > INT32_MAX - 2 * kHeader)
        return size;
    return g_heap.xRoundup(size + kHeader) - kHeader;
}

int heapInit(void *data)
{
    return g_heap.xInit(data);
}

void heapShutdown(void *data)
{
    g_heap.xShutdown(data);
}

// The page cache of each pager, with whether its pages are those of a file (purgeable: they can
// be read again) or of an in-memory database, which the statement fills itself.
//
// A file's cache also keeps what it holds when a statement reads more of the file than fits: SQLite's
// cache would give its least recently used page for every new one, so a scan of a file larger than
// the cache would leave none of the pages the next scan starts with, and every scan would decrypt
// every page again. Here, once the cache is full, a page read for the first time (since the last
// clearing of that record) passes through: it is dropped as soon as SQLite lets go of it, in the slot
// the previous such page left, and the cached pages stay. A page read a second time comes in as
// SQLite's cache would take it, in place of the least recently used.
struct Cache {
    sqlite3_pcache *inner;
    bool purgeable;
    int pageBytes;
    // Where, after SQLite's own extra bytes, a page's mark "passing through" lies.
    int markOffset;
    int extraSize;
    // The pages SQLite asked the cache to hold; the inner cache holds kPassingRoom more.
    int limit = 0;
    // Pages read while the cache was full, since the last clearing.
    std::vector<bool> missed;
    int missedCount = 0;
};

// Room above the limit for pages passing through while SQLite holds them.
constexpr int kPassingRoom = 64;

bool &passing(const Cache &cache, sqlite3_pcache_page *page)
{
    return *reinterpret_cast<bool *>(static_cast<char *>(page->pExtra) + cache.markOffset);
}

// Whether a page read now while the cache is full was read so since the last clearing, noting it.
// The record is cleared after half the cache's worth of such reads, so the pages of a scan larger
// than that come in only when asked for again soon.
bool missedBefore(Cache &cache, unsigned key)
{
    // Beyond any file of a few hundred gigabytes: no record.
    if (key > (1u << 26))
        return true;
    try {
        if (key >= cache.missed.size())
            cache.missed.resize(std::max<std::size_t>(key + 1, cache.missed.size() * 2));
    } catch (...) {
        return true;
    }
    if (cache.missed[key])
        return true;
    if (++cache.missedCount > std::max(cache.limit / 2, 1)) {
        std::fill(cache.missed.begin(), cache.missed.end(), false);
        cache.missedCount = 1;
    }
    cache.missed[key] = true;
    return false;
}

// Marks the allocations of a file's page cache as not counted while it lives.
class Exempt {
public:
    explicit Exempt(bool active) : m_active(active)
    {
        if (m_active)
            ++t_budget.exempt;
    }
    ~Exempt()
    {
        if (m_active)
            --t_budget.exempt;
    }
    Exempt(const Exempt &) = delete;
    Exempt &operator=(const Exempt &) = delete;

private:
    bool m_active;
};

Cache *cacheOf(sqlite3_pcache *cache)
{
    return reinterpret_cast<Cache *>(cache);
}

int cacheInit(void *data)
{
    return g_cache.xInit(data);
}

void cacheShutdown(void *data)
{
    g_cache.xShutdown(data);
}

sqlite3_pcache *cacheCreate(int pageSize, int extraSize, int purgeable)
{
    // The mark follows SQLite's extra bytes of each page, in extra bytes of our own.
    const int markOffset = (extraSize + 7) / 8 * 8;
    auto *cache = new (std::nothrow) Cache{nullptr, purgeable != 0, pageSize, markOffset, extraSize, 0, {}, 0};
    if (!cache)
        return nullptr;
    const Exempt exempt(cache->purgeable);
    cache->inner = g_cache.xCreate(pageSize, cache->purgeable ? markOffset + 8 : extraSize, purgeable);
    if (!cache->inner) {
        delete cache;
        return nullptr;
    }
    return reinterpret_cast<sqlite3_pcache *>(cache);
}

// SQLite's own headers of a cached page on 64-bit: its pager's (within the extra bytes it asks
// for) and its cache's (beside them). Only the size of a file's cache rests on them.
constexpr std::int64_t kPagerHeaderBytes = 80;
constexpr std::int64_t kCacheHeaderBytes = 56;

// The pages a file's cache holds for the `pages` SQLite asks for: SQLite turns a cache size in KiB
// into pages by each page's bytes and its b-tree's bookkeeping, while the headers and our mark come
// on top; the cache holds as many pages as fit in those KiB with all of it.
int pagesWithin(const Cache &cache, int pages, int extraSize)
{
    const std::int64_t counted = cache.pageBytes + std::max<std::int64_t>(extraSize - kPagerHeaderBytes, 0);
    const std::int64_t taken = (cache.pageBytes + cache.markOffset + 8 + kCacheHeaderBytes + 15) / 16 * 16;
    return static_cast<int>(std::max<std::int64_t>(std::int64_t{pages} * counted / taken, 1));
}

void cacheSize(sqlite3_pcache *cache, int pages)
{
    Cache &wrapper = *cacheOf(cache);
    const Exempt exempt(wrapper.purgeable);
    if (!wrapper.purgeable || pages <= 0) {
        wrapper.limit = pages;
        g_cache.xCachesize(wrapper.inner, pages);
        return;
    }
    wrapper.limit = pagesWithin(wrapper, pages, wrapper.extraSize);
    g_cache.xCachesize(wrapper.inner, wrapper.limit + kPassingRoom);
}

int cachePageCount(sqlite3_pcache *cache)
{
    return g_cache.xPagecount(cacheOf(cache)->inner);
}

sqlite3_pcache_page *cacheFetch(sqlite3_pcache *cache, unsigned key, int create)
{
    Cache &wrapper = *cacheOf(cache);
    const Exempt exempt(wrapper.purgeable);
    // A new page of a file comes from the page arena.
    const int outer = t_budget.pageBytes;
    if (wrapper.purgeable && create != 0)
        t_budget.pageBytes = wrapper.pageBytes;
    sqlite3_pcache_page *page = g_cache.xFetch(wrapper.inner, key, create);
    t_budget.pageBytes = outer;
    // A page SQLite has not seen yet: SQLite's cache leaves the first pointer of its extra bytes
    // empty for SQLite to fill in.
    if (page && wrapper.purgeable && *static_cast<void **>(page->pExtra) == nullptr)
        passing(wrapper, page) = wrapper.limit > 0 && g_cache.xPagecount(wrapper.inner) > wrapper.limit &&
                                 !missedBefore(wrapper, key);
    return page;
}

void cacheUnpin(sqlite3_pcache *cache, sqlite3_pcache_page *page, int discard)
{
    const Cache &wrapper = *cacheOf(cache);
    if (wrapper.purgeable && passing(wrapper, page))
        discard = 1;
    g_cache.xUnpin(wrapper.inner, page, discard);
}

void cacheRekey(sqlite3_pcache *cache, sqlite3_pcache_page *page, unsigned from, unsigned to)
{
    const Exempt exempt(cacheOf(cache)->purgeable);
    g_cache.xRekey(cacheOf(cache)->inner, page, from, to);
}

void cacheTruncate(sqlite3_pcache *cache, unsigned limit)
{
    g_cache.xTruncate(cacheOf(cache)->inner, limit);
}

void cacheDestroy(sqlite3_pcache *cache)
{
    g_cache.xDestroy(cacheOf(cache)->inner);
    delete cacheOf(cache);
}

void cacheShrink(sqlite3_pcache *cache)
{
    g_cache.xShrink(cacheOf(cache)->inner);
}

bool install()
{
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_heap) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &g_cache) != SQLITE_OK)
        return false;
    static const sqlite3_mem_methods heap = {countedMalloc, countedFree,  countedRealloc, countedSize,
                                             countedRoundup, heapInit,    heapShutdown,   g_heap.pAppData};
    static const sqlite3_pcache_methods2 cache = {1,         g_cache.pArg,   cacheInit,      cacheShutdown, cacheCreate,
                                                  cacheSize, cachePageCount, cacheFetch,     cacheUnpin,    cacheRekey,
                                                  cacheTruncate, cacheDestroy, cacheShrink};
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &heap) != SQLITE_OK)
        return false;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE2, &cache) != SQLITE_OK) {
        // Without the cache's exemption the count would take in file pages; back to SQLite's own.
        sqlite3_config(SQLITE_CONFIG_MALLOC, &g_heap);
        return false;
    }
    return true;
}

// Before main: SQLite takes its allocator only before its first use.
[[maybe_unused]] const bool g_installAtStart = (g_installed = install());

} // namespace

MemoryBudget::MemoryBudget(std::int64_t allowance)
    : m_previousId(t_budget.id), m_previousUsed(t_budget.used), m_previousAllowance(t_budget.allowance),
      m_previousRefused(t_budget.refused)
{
    t_budget.id = g_nextId.fetch_add(1);
    t_budget.used = 0;
    t_budget.allowance = allowance;
    t_budget.refused = false;
}

MemoryBudget::~MemoryBudget()
{
    t_budget.id = m_previousId;
    t_budget.used = m_previousUsed;
    t_budget.allowance = m_previousAllowance;
    t_budget.refused = m_previousRefused;
}

std::int64_t MemoryBudget::used() const
{
    return t_budget.used;
}

bool MemoryBudget::refused() const
{
    return t_budget.refused;
}

bool MemoryBudget::installed()
{
    return g_installed;
}

} // namespace quillbrook
