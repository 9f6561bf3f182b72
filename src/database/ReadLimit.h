#pragma once

#include "database/Error.h"

#include <cstddef>
#include <string>

namespace quillbrook {

// The most bytes of texts and blobs one statement of this thread may read, set by a caller that
// can use no more of a result: a server's reply that could not carry it. Each statement counts
// on its own, the texts by their bytes and the blobs by their size, once a whole row is read;
// what happens beyond the limit is the limit's choice (Beyond). Scoped and nested: the innermost
// limit holds until it is destroyed, and what was read under it counts for the one around it too
// (read()). Statements given a byte budget of their own (SQLiteConnection::query) keep to that
// instead and are not counted.
class ReadLimit {
public:
    enum class Beyond {
        // The statement ends after the row that passed the limit, as if it had no more rows
        // (QueryResult::truncated): for pages whose leading rows are kept and the rest follows.
        stop,
        // The statement fails with ReadLimitError: for results that are whole or nothing.
        refuse,
    };

    ReadLimit(std::size_t bytes, Beyond beyond);
    ~ReadLimit();
    ReadLimit(const ReadLimit &) = delete;
    ReadLimit &operator=(const ReadLimit &) = delete;

    // No limit: only counts what is read.
    static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

    // The thread's innermost limit, if any (none while a Pause holds).
    static ReadLimit *current();

    std::size_t bytes() const { return m_bytes; }
    Beyond beyond() const { return m_beyond; }
    // The bytes of texts and blobs the statements under this limit read so far, those that
    // passed it included.
    std::size_t read() const { return m_read; }
    void count(std::size_t bytes) { m_read += bytes; }

    // No limit for this thread's statements while it lives: for what is read for every caller
    // alike (a snapshot's opening, the catalog kept for it), not for one reply.
    class Pause {
    public:
        Pause();
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        bool m_outer;
    };

private:
    std::size_t m_bytes;
    Beyond m_beyond;
    std::size_t m_read = 0;
    ReadLimit *m_outer = nullptr;
};

// A statement whose texts and blobs passed the thread's ReadLimit of Beyond::refuse.
class ReadLimitError : public Error {
public:
    ReadLimitError(std::size_t bytes, std::size_t limit) : m_bytes(bytes), m_limit(limit) {}

    // "A statement read 8400000 bytes of texts and blobs, more than the 8388608 its caller can use"
    std::string description() const override;

    // What the statement had read when it stopped.
    std::size_t bytes() const { return m_bytes; }

private:
    std::size_t m_bytes;
    std::size_t m_limit;
};

} // namespace quillbrook
