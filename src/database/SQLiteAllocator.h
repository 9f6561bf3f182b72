#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <new>

namespace quillbrook {

// A standard allocator that takes its memory from SQLite, so the buffers of functions SQLite
// calls count where SQLite's own do (MemoryBudget, sqlite3_memory_used). Throws std::bad_alloc
// when SQLite gives none.
template <typename T> struct SQLiteAllocator {
    using value_type = T;

    SQLiteAllocator() = default;
    template <typename U> SQLiteAllocator(const SQLiteAllocator<U> &) {}

    T *allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void *memory = sqlite3_malloc64(static_cast<sqlite3_uint64>(count * sizeof(T)));
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T *>(memory);
    }
    void deallocate(T *memory, std::size_t) { sqlite3_free(memory); }

    template <typename U> bool operator==(const SQLiteAllocator<U> &) const { return true; }
};

} // namespace quillbrook
