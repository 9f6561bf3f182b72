/*
 * Runs queued jobs in order on one thread started with the first post, guarded by one mutex;
 * destruction drops pending jobs, stops the running one through the stop source, and joins.
 */
#include "model/DatabaseWorker.h"

#include "database/OperationStop.h"

#include <system_error>

namespace quillbrook::app {

DatabaseWorker::~DatabaseWorker()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Swapped out under the lock, the dropped jobs are destroyed after it is released, when
        // this destructor returns.
        dropped.swap(m_jobs);
    }
    m_stop.request_stop();
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void DatabaseWorker::post(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&DatabaseWorker::serve, this);
        } catch (const std::system_error &) {
            // No thread to spare: the job runs right here.
            lock.unlock();
            // Run inline, the job still gets the worker's stop token.
            const OperationStop stop(m_stop.get_token());
            job();
            return;
        }
    }
    m_jobs.push_back(std::move(job));
    lock.unlock();
    m_wake.notify_one();
}

void DatabaseWorker::serve()
{
    const OperationStop stop(m_stop.get_token());
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // Stopping wins over queued jobs: any still left are not run.
        if (m_stopping)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        // What the job holds (the database object among it) goes here, outside the lock.
        job = nullptr;
        lock.lock();
    }
}

} // namespace quillbrook::app
