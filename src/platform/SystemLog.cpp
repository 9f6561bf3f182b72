/*
 * Writes each line to syslog at notice or error level, prefixed with the logger's category, and
 * opens the log once per process on the first write from any thread. exitReason also copies the
 * line to standard error, unless the device and inode named in $JOURNAL_STREAM match those of file
 * descriptor 2, which means the journal already gets it.
 */
#include "platform/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <syslog.h>

namespace quillbrook::platform {

namespace {

// openlog keeps the pointer, so the ident must outlive every later call.
constexpr const char *ident = "io.corvantis.quillbrook";

// std::call_once lets concurrent first writers open the log just once; later calls only check the
// flag.
void openOnce()
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(ident, LOG_PID, LOG_USER); });
}

} // namespace

SystemLog::SystemLog(std::string category) : m_category(std::move(category)) {}

void SystemLog::log(std::string_view message) const
{
    write(LOG_NOTICE, message);
}

void SystemLog::error(std::string_view message) const
{
    write(LOG_ERR, message);
}

std::string SystemLog::line(std::string_view message) const
{
    std::string text;
    // Reserves room for the category, the two bytes of ": " and the message, so the appends do not
    // reallocate: "agent" with "started" reserves 5 + 2 + 7 = 14.
    text.reserve(m_category.size() + 2 + message.size());
    text.append(m_category).append(": ").append(message);
    return text;
}

void SystemLog::exitReason(std::string_view message, bool failure) const
{
    write(failure ? LOG_ERR : LOG_NOTICE, message);
    if (standardErrorIsJournal())
        return;
    const std::string text = "quillbrook: " + line(message) + "\n";
    std::size_t written = 0;
    // The loop is needed because write may take fewer bytes than asked. EINTR retries, while any
    // other error or a zero-byte write gives up silently, since the line already went to syslog.
    while (written < text.size()) {
        const ssize_t done = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        written += static_cast<std::size_t>(done);
    }
}

bool SystemLog::standardErrorIsJournal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Both numbers must parse: "8:12345" gives device 8 and inode 12345. Any other form counts as
    // not the journal.
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status{};
    return fstat(STDERR_FILENO, &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

void SystemLog::write(int priority, std::string_view message) const
{
    openOnce();
    // The text goes in as an argument, never as the format: client names and
    // error texts may hold '%'.
    syslog(priority, "%s", line(message).c_str());
}

} // namespace quillbrook::platform
