#pragma once

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>

namespace quillbrook::app {

// Runs the setup model's work on the database object, one job at a time in the order given, on a
// thread of its own that it joins when destroyed.
//
// SQLCipher keys and scrubs snapshots through OpenSSL, which keeps state per thread (a random
// generator, an error queue) and frees it only as that thread ends. Qt's pool threads are never
// joined: QThreadPool waits for their work, not for their end, so at exit one may still be ending
// while the process runs OpenSSL's own clean-up, which then no longer frees that thread's state (or
// frees what the thread is still using). Joined, the thread has ended and freed its state before
// its owner is gone.
//
// Its jobs run under an OperationStop of the worker: when the worker goes (the app quits), the
// running job's database operation is stopped, wherever it waits (for its turn, for MoneyMoney's
// lock, on a statement), so the join takes milliseconds, not the rest of that wait.
class DatabaseWorker {
public:
    DatabaseWorker() = default;
    // Jobs not started are dropped (their futures cancelled); the running one is stopped (its
    // database operation throws CancellationError) and waited for.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker &) = delete;
    DatabaseWorker &operator=(const DatabaseWorker &) = delete;

    // Queues `work` and hands out its result (or what it threw) in the future.
    template <typename Work> QFuture<std::invoke_result_t<Work>> run(Work work)
    {
        using Result = std::invoke_result_t<Work>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        post([promise, work = std::move(work)]() mutable {
            try {
                promise->addResult(work());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

private:
    // Starts the thread with the first job; without a thread to spare the job runs right here.
    void post(std::function<void()> job);
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::stop_source m_stop;
    std::thread m_thread;
};

} // namespace quillbrook::app
