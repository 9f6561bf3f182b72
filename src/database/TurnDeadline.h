#pragma once

#include "database/Error.h"

#include <chrono>
#include <optional>
#include <string>

namespace quillbrook {

// How long the operations this thread starts on a MoneyMoneyDatabase may wait for their turn.
// A server sets it around each request, so that a request queued behind other sessions' long
// statements is answered while its client still waits for the answer, rather than served late
// for no one. Scoped and nested: the innermost limit holds until it is destroyed. Without one, an
// operation waits as long as its turn takes (the app's checks, the idle close).
class TurnDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // Without a limit the thread's limit stays as it is (a server's call made outside a request).
    explicit TurnDeadline(std::optional<Clock::time_point> limit);
    ~TurnDeadline();
    TurnDeadline(const TurnDeadline &) = delete;
    TurnDeadline &operator=(const TurnDeadline &) = delete;

    // The limit of this thread's innermost TurnDeadline, if any.
    static std::optional<Clock::time_point> current();

private:
    std::optional<Clock::time_point> m_outer;
};

// An operation whose turn did not come before its TurnDeadline.
class DatabaseBusyError : public Error {
public:
    // "Server busy: other sessions' requests hold the database for now; ask again later"
    std::string description() const override;
};

} // namespace quillbrook
