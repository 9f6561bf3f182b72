/*
 * Keeps each thread's nested ReadLimits as a thread-local chain: constructing one makes it
 * innermost, destroying it restores the outer one and adds its count there, and a Pause hides all
 * of them from current() until it ends.
 */
#include "database/ReadLimit.h"

namespace quillbrook {

namespace {

thread_local ReadLimit *innermost = nullptr;
thread_local bool paused = false;

} // namespace

ReadLimit::ReadLimit(std::size_t bytes, Beyond beyond) : m_bytes(bytes), m_beyond(beyond), m_outer(innermost)
{
    innermost = this;
}

ReadLimit::~ReadLimit()
{
    innermost = m_outer;
    if (m_outer)
        m_outer->m_read += m_read;
}

ReadLimit *ReadLimit::current()
{
    return paused ? nullptr : innermost;
}

ReadLimit::Pause::Pause() : m_outer(paused)
{
    paused = true;
}

ReadLimit::Pause::~Pause()
{
    paused = m_outer;
}

std::string ReadLimitError::description() const
{
    return "A statement read " + std::to_string(m_bytes) + " bytes of texts and blobs, more than the "
        + std::to_string(m_limit) + " its caller can use";
}

} // namespace quillbrook
