// The agent's session table and its exits. Everything here runs under m_mutex, the agent's only
// lock; nothing that waits for a session or for the database ever holds it.

#include "agent/QuillbrookAgent.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace quillbrook::agent {

namespace {

AgentStatus::Date wallClockNow()
{
    return std::chrono::time_point_cast<AgentStatus::Date::duration>(std::chrono::system_clock::now());
}

// The write end of the pipe through which a stopping signal reaches watchTermination's thread: a
// signal handler may only write, and the log takes a lock. The byte is the signal's number.
int terminationPipe = -1;

void noteTermination(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe, &byte, 1);
    errno = saved;
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGTERM";
    }
}

} // namespace

void QuillbrookAgent::catchTermination()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return; // the default actions still end the agent, only without a word
    terminationPipe = ends[1];
    m_terminations.reset(ends[0]);
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // systemd stops the agent with SIGTERM (systemctl --user stop, the end of the user's
    // session, the package's removal) and waits for it. Started by hand in a terminal, Ctrl+C
    // (SIGINT) and closing the terminal (SIGHUP) end it the same way: at once, sessions and all,
    // saying so and leaving no socket file behind. A signal the agent was started with ignored
    // (nohup, a shell's background job) stays ignored, as its starter asked.
    ::sigaction(SIGTERM, &action, nullptr);
    for (const int signal : {SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void QuillbrookAgent::watchTermination()
{
    if (!m_terminations)
        return;
    // A signal that came while the socket was being set up waits in the pipe until now, when
    // the socket file to remove is known.
    std::thread([this, readEnd = m_terminations.get()] {
        unsigned char signal = SIGTERM;
        while (::read(readEnd, &signal, 1) < 0 && errno == EINTR) {
        }
        exitNow(std::string("Agent stopped (") + signalName(signal) + "), exiting");
    }).detach();
}

void QuillbrookAgent::startLifetime()
{
    {
        const std::lock_guard lock(m_mutex);
        scheduleIdleExitLocked(std::chrono::system_clock::now());
    }
    std::thread(&QuillbrookAgent::timerLoop, this).detach();
    watchTermination();
}

void QuillbrookAgent::timerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::optional<Clock::time_point> wake;
        if (m_idleCheck)
            wake = m_idleCheck->due;
        if (m_phase == Phase::closed && m_exitNotBefore > Clock::now())
            wake = wake ? std::min(*wake, m_exitNotBefore) : m_exitNotBefore;
        if (wake)
            m_changed.wait_for(lock, *wake - Clock::now());
        else
            m_changed.wait(lock);

        if (m_idleCheck && Clock::now() >= m_idleCheck->due) {
            const IdleCheck check = *m_idleCheck;
            m_idleCheck.reset();
            runIdleCheckLocked(check);
        }
        exitIfDrainedLocked();
    }
}

QuillbrookAgent::SessionKey QuillbrookAgent::beginSession(const std::string &client)
{
    const std::lock_guard lock(m_mutex);
    const SessionKey key = m_nextKey++;
    m_sessions.emplace(key, AgentStatus::Session{client, wallClockNow()});
    m_idleCheck.reset();
    m_changed.notify_all();
    return key;
}

void QuillbrookAgent::endSession(SessionKey key)
{
    const std::lock_guard lock(m_mutex);
    m_sessions.erase(key);
    if (m_sessions.empty() && m_quitWhenIdle && m_phase == Phase::serving) {
        m_logger.exitReason("Agent asked to quit and now idle, exiting", false);
        beginExitLocked(m_timing.quitDelay);
    }
    scheduleIdleExitLocked(std::chrono::system_clock::now());
    m_changed.notify_all();
}

void QuillbrookAgent::connectionDone()
{
    const std::lock_guard lock(m_mutex);
    --m_pendingConnections;
    exitIfDrainedLocked();
    m_changed.notify_all();
}

bool QuillbrookAgent::quitIfIdle()
{
    std::unique_lock lock(m_mutex);
    if (!m_sessions.empty())
        return false;
    quitLocked(lock);
    return true;
}

bool QuillbrookAgent::quitWhenIdle()
{
    std::unique_lock lock(m_mutex);
    if (m_sessions.empty()) {
        quitLocked(lock);
        return true;
    }
    // Exits once its sessions have ended: new ones keep coming to this agent until then, rather
    // than wait in the socket for as long as the longest of them lasts.
    if (!m_quitWhenIdle)
        m_logger.log("Agent asked to quit once it serves no session");
    m_quitWhenIdle = true;
    return true;
}

void QuillbrookAgent::quitLocked(std::unique_lock<std::mutex> &lock)
{
    if (m_phase == Phase::serving) {
        m_logger.exitReason("Agent asked to quit while idle", false);
        beginExitLocked(m_timing.quitDelay);
    }
    // Answered only once nothing more is accepted, so no client can reach this agent after the
    // answer and then be dropped.
    m_changed.wait(lock, [this] { return m_phase == Phase::closed; });
}

void QuillbrookAgent::scheduleIdleExitLocked(std::chrono::system_clock::time_point idleSince)
{
    if (!m_sessions.empty() || m_phase != Phase::serving)
        return;
    std::chrono::nanoseconds delay = m_timing.replacedDelay;
    if (!isReplaced()) {
        const auto idleFor = std::chrono::system_clock::now() - idleSince;
        delay = std::clamp<std::chrono::nanoseconds>(m_timing.idleTimeout - idleFor, std::chrono::nanoseconds::zero(),
                                                     m_timing.idleCheckInterval);
    }
    m_idleCheck = IdleCheck{Clock::now() + delay, idleSince};
    m_changed.notify_all();
}

void QuillbrookAgent::runIdleCheckLocked(const IdleCheck &check)
{
    if (!m_sessions.empty() || m_phase != Phase::serving)
        return;
    if (isReplaced()) {
        m_logger.exitReason("Agent idle and replaced on disk, exiting", false);
        beginExitLocked(std::chrono::nanoseconds::zero());
    } else if (std::chrono::system_clock::now() - check.idleSince >= m_timing.idleTimeout) {
        m_logger.exitReason("Agent idle, exiting", false);
        beginExitLocked(std::chrono::nanoseconds::zero());
    } else {
        scheduleIdleExitLocked(check.idleSince);
    }
}

void QuillbrookAgent::beginExitLocked(std::chrono::nanoseconds delay)
{
    if (m_phase != Phase::serving)
        return;
    m_phase = Phase::closing;
    m_exitNotBefore = Clock::now() + delay;
    m_idleCheck.reset();
    const std::uint64_t one = 1;
    while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_changed.notify_all();
}

void QuillbrookAgent::exitIfDrainedLocked()
{
    if (m_phase == Phase::closed && m_sessions.empty() && m_pendingConnections == 0 &&
        Clock::now() >= m_exitNotBefore)
        ::_exit(0);
}

void QuillbrookAgent::exitNow(std::string_view message) const
{
    // A socket file left behind would make every later client wait for an agent that cannot come.
    removeSocketFile();
    m_logger.exitReason(message, false);
    ::_exit(0);
}

} // namespace quillbrook::agent
