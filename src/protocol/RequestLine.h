#pragma once

#include "protocol/MessageBudget.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillbrook::protocol {

// The requests one session has taken in and not answered yet, in the order they arrived. Clients
// send calls without waiting for the answers to earlier ones (AI clients make parallel tool calls),
// and give up on a call after a while, saying so with "notifications/cancelled". So the session's
// reader takes every message in as it arrives, which is when its time to be answered starts, and
// reads on; the session's worker answers them one at a time. A cancellation drops the request it
// names while it waits, and stops it while it is answered; its answer is never written.
//
// What waits is bounded: at most maxWaiting requests (notifications aside), and their bytes, with
// those of the request being answered, are held in the process's message budget as what a
// session's transport holds is (MessageBudget::Share::coverLine).
class RequestLine {
public:
    using Clock = std::chrono::steady_clock;

    // Far more than clients send at once (a few parallel calls), and few enough to answer quickly.
    static constexpr std::size_t defaultMaxWaiting = 64;

    struct Request {
        // The parsed message; unused when `answer` is set.
        nlohmann::json message;
        // The answer made for it when it was taken in (a message that is no JSON, say), written in
        // its turn.
        std::optional<std::string> answer;
        // When its line arrived: its answer is due a fixed time after.
        Clock::time_point arrived;
        // The length of its text.
        std::size_t bytes = 0;
        // The ids a cancellation may name: the request's, or its batch members'.
        std::vector<nlohmann::json> ids;
    };

    enum class Admission { waiting, full, overBudget, closed };

    explicit RequestLine(MessageBudget &budget, std::size_t maxWaiting = defaultMaxWaiting);
    RequestLine(const RequestLine &) = delete;
    RequestLine &operator=(const RequestLine &) = delete;

    // ---- the reader's side ----

    // Puts the request at the end of the line. It is left as it was unless it waits now: when the
    // line holds maxWaiting requests already (full), when the budget has no room for its bytes
    // (overBudget) or when the session is ending (closed).
    Admission push(Request &request);
    // The client gave up on the request with `id`: dropped while it waits (alone; a batch member
    // is skipped when its batch is answered), stopped while it is being answered, and its answer
    // is not written. False when no request of that id waits or is being answered.
    bool cancel(const nlohmann::json &id);
    // No more requests come: the worker answers those waiting, then gets none.
    void close();

    // ---- the worker's side ----

    // The next request, once there is one (the one before it is answered now); nothing once the
    // line is closed and empty.
    std::optional<Request> next();
    // The request (or batch member) with `id` is being answered now: the stop its work obeys,
    // requested already when it was cancelled.
    std::stop_token begin(const nlohmann::json &id);
    // The client cancelled the request with `id`, which waits or is being answered.
    bool cancelled(const nlohmann::json &id) const;
    // The session ends without answering what waits: it is dropped, and nothing more taken in.
    void abandon();

private:
    bool cancelledLocked(const nlohmann::json &id) const;
    void coverLocked();

    const std::size_t m_maxWaiting;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Request> m_waiting;
    bool m_closed = false;
    // The request being answered: its ids and bytes, the member being answered now and its stop.
    std::vector<nlohmann::json> m_runningIds;
    std::size_t m_runningBytes = 0;
    nlohmann::json m_current;
    std::stop_source m_currentStop;
    // Cancelled ids of batch members that wait and of the request being answered.
    std::vector<nlohmann::json> m_cancelled;
    std::size_t m_waitingBytes = 0;
    // Those waiting that carry an id: notifications count only by their bytes.
    std::size_t m_waitingRequests = 0;
    MessageBudget::Share m_share;
};

} // namespace quillbrook::protocol
