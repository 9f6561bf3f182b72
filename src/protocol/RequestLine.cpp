/*
 * Keeps one session's unanswered requests in arrival order behind one mutex: the reader adds them
 * with push() and cancel(), and the worker takes them with next() and marks each member it answers
 * with begin(). Each change to the waiting or running bytes is covered again through the line's
 * budget share, so the share always covers running plus waiting bytes. next() must be called again
 * once a request is answered, because only it releases that request's bytes and cancellations.
 */
#include "protocol/RequestLine.h"

#include <algorithm>

namespace quillbrook::protocol {

namespace {

bool holds(const std::vector<nlohmann::json> &ids, const nlohmann::json &id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

RequestLine::RequestLine(MessageBudget &budget, std::size_t maxWaiting)
    : m_maxWaiting(maxWaiting), m_share(budget)
{
}

RequestLine::Admission RequestLine::push(Request &request)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return Admission::closed;
        // Requests without ids (notifications) skip the count limit and are bounded only by their
        // bytes.
        if (!request.ids.empty() && m_waitingRequests >= m_maxWaiting)
            return Admission::full;
        // A failed coverLine leaves the share unchanged, so a refusal needs no undoing.
        if (!m_share.coverLine(m_runningBytes + m_waitingBytes + request.bytes))
            return Admission::overBudget;
        m_waitingBytes += request.bytes;
        m_waitingRequests += request.ids.empty() ? 0 : 1;
        m_waiting.push_back(std::move(request));
    }
    m_arrived.notify_one();
    return Admission::waiting;
}

bool RequestLine::cancel(const nlohmann::json &id)
{
    const std::lock_guard lock(m_mutex);
    // Only a lone request is erased; a batch stays whole and its cancelled member's id is recorded
    // for the worker to skip.
    const auto alone = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Request &request) {
        return !request.message.is_array() && holds(request.ids, id);
    });
    if (alone != m_waiting.end()) {
        m_waitingBytes -= alone->bytes;
        --m_waitingRequests;
        m_waiting.erase(alone);
        coverLocked();
        return true;
    }
    const bool inBatch = std::any_of(m_waiting.begin(), m_waiting.end(),
                                     [&](const Request &request) { return holds(request.ids, id); });
    // An id that neither waits in a batch nor is running, for example one already answered, is not
    // known here.
    if (!inBatch && !holds(m_runningIds, id))
        return false;
    if (!holds(m_cancelled, id))
        m_cancelled.push_back(id);
    // A member running now is stopped at once; one still waiting is stopped by begin() when it
    // starts.
    if (m_current == id)
        m_currentStop.request_stop();
    return true;
}

void RequestLine::close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_arrived.notify_all();
}

std::optional<RequestLine::Request> RequestLine::next()
{
    std::unique_lock lock(m_mutex);
    // The request before is answered: its bytes and cancellations go.
    std::erase_if(m_cancelled, [&](const nlohmann::json &id) { return holds(m_runningIds, id); });
    m_runningIds.clear();
    m_runningBytes = 0;
    m_current = nullptr;
    coverLocked();
    // close() still lets the waiting requests out, so nothing is returned only once the line is
    // closed and empty.
    m_arrived.wait(lock, [&] { return m_closed || !m_waiting.empty(); });
    if (m_waiting.empty())
        return std::nullopt;
    Request request = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_waitingBytes -= request.bytes;
    m_waitingRequests -= request.ids.empty() ? 0 : 1;
    m_runningBytes = request.bytes;
    m_runningIds = request.ids;
    return request;
}

std::stop_token RequestLine::begin(const nlohmann::json &id)
{
    const std::lock_guard lock(m_mutex);
    m_current = id;
    // A fresh source for each member keeps an earlier member's stop from carrying over.
    m_currentStop = std::stop_source();
    if (cancelledLocked(id))
        m_currentStop.request_stop();
    return m_currentStop.get_token();
}

bool RequestLine::cancelled(const nlohmann::json &id) const
{
    const std::lock_guard lock(m_mutex);
    return cancelledLocked(id);
}

void RequestLine::abandon()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        // The running request keeps its bytes covered until the worker's next call to next().
        m_waiting.clear();
        m_waitingBytes = 0;
        m_waitingRequests = 0;
        coverLocked();
    }
    m_arrived.notify_all();
}

bool RequestLine::cancelledLocked(const nlohmann::json &id) const
{
    return !id.is_null() && holds(m_cancelled, id);
}

void RequestLine::coverLocked()
{
    // Covering fewer bytes always succeeds.
    m_share.coverLine(m_runningBytes + m_waitingBytes);
}

} // namespace quillbrook::protocol
