#pragma once

#include <stop_token>

namespace quillbrook {

// The stop that the MoneyMoneyDatabase operations started on this thread obey. Scoped and nested
// like TurnDeadline: the innermost holds until destroyed; without one, nothing stops an operation.
//
// Once its stop is requested, an operation waiting for its turn leaves the line, the wait for a
// consistent snapshot ends, a statement running on the connection is interrupted (through
// StatementDeadline's watchdog, never for a later statement), and the key derivation and a
// statement PDF's reader give up; the operation then throws CancellationError. The object and its
// connection stay usable for the next operation.
class OperationStop {
public:
    explicit OperationStop(std::stop_token token);
    ~OperationStop();
    OperationStop(const OperationStop &) = delete;
    OperationStop &operator=(const OperationStop &) = delete;
    static std::stop_token current(); // the innermost token of this thread, or an empty one

    // Throws CancellationError when current() has been asked to stop.
    static void throwIfRequested();

private:
    std::stop_token m_outer;
};

} // namespace quillbrook
