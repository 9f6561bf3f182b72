#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace quillbrook::app::testing {

// Runs the event loop until `done` holds or `milliseconds` passed; whether it holds. Generous
// time-outs keep loaded machines green; a passing test returns as soon as it can.
template<typename Condition>
bool waitUntil(Condition done, int milliseconds = 20'000)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

// Lets the event loop run for a while: for what must NOT happen.
inline void runEventLoop(int milliseconds)
{
    waitUntil([] { return false; }, milliseconds);
}

} // namespace quillbrook::app::testing
