#pragma once

#include <string>
#include <string_view>

namespace quillbrook::platform {

// Writes to the system log (syslog) under the ident "io.corvantis.quillbrook",
// each line prefixed with the logger's category ("agent: Agent started").
// Safe on any thread; a missing log daemon loses the lines silently.
class SystemLog {
public:
    explicit SystemLog(std::string category);

    const std::string &category() const { return m_category; }

    // The default level (notice).
    void log(std::string_view message) const;
    void error(std::string_view message) const;

    // The line as it goes to the log: category, ": ", message.
    std::string line(std::string_view message) const;

    // Logs why the process ends, and writes the same line to standard error too ("quillbrook: "
    // before it) unless standard error already is the system journal (a service that systemd
    // started): a program started by hand should say why it stops where its user looks.
    void exitReason(std::string_view message, bool failure) const;

    // Standard error is the journal's stream: $JOURNAL_STREAM names its device and inode.
    static bool standardErrorIsJournal();

private:
    void write(int priority, std::string_view message) const;

    std::string m_category;
};

} // namespace quillbrook::platform
