#pragma once

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/types.h>

namespace quillbrook::platform {

// Reading a PDF was given up: its reader ran past a limit or ended abnormally. what() says why
// in words, for example "reading took longer than 10 seconds and was stopped".
class PdfReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one document may cost its reader process.
struct PdfReadLimits {
    // From opening the document to its last page read.
    std::chrono::nanoseconds wallClock = std::chrono::seconds(10);
    // A backstop should this process stop looking after the reader (SIGXCPU ends it).
    std::chrono::seconds processorTime = std::chrono::seconds(12);
    // Bytes of address space; 0 for no limit.
    std::uint64_t addressSpace = std::uint64_t{1} << 30;
    // Ends the reading within milliseconds once requested (PdfReadError "reading was stopped").
    std::stop_token stop;
};

// The text layer of a PDF file (poppler), read in a reader process of its own, the helper
// program quillbrook-pdf-text: poppler cannot be interrupted, and a crafted PDF can keep it busy
// for minutes, fill memory or crash it. The reader is killed when it passes its limits or the
// document goes away. Nothing is rendered and no password is tried: a document that needs a
// password to be opened stays locked. One document is used by one thread at a time.
class PdfDocument {
public:
    // The helper beside the running program: both programs and the tests have it there.
    static std::string readerProgram();

    // The document in the file, or nullptr when the file cannot be opened as a PDF: it is
    // missing, unreadable, not a regular file, or not a PDF. A password-protected PDF opens and
    // is locked. Throws PdfReadError when the reader cannot be started or fails.
    static std::unique_ptr<PdfDocument> open(const std::string &path, const PdfReadLimits &limits = {},
                                             const std::string &program = readerProgram());

    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    // True when the document needs a user password that was not given.
    bool isLocked() const { return m_locked; }

    // The number of pages; 0 for a locked document.
    int pageCount() const { return m_pageCount; }

    // The text of the page at `index` (from 0) in reading order, lines separated by line
    // breaks; no value when there is no such page (or the document is locked) or the page
    // carries no text. Throws PdfReadError, again at every later call once it has failed.
    std::optional<std::string> pageText(int index) const;

private:
    struct Reply;

    PdfDocument(pid_t reader, FileDescriptor socket, const PdfReadLimits &limits);

    Reply receive() const;
    [[noreturn]] void fail(std::string reason) const;
    std::string whyTheReaderEnded() const;
    std::string timedOut() const;
    void stopReader() const;

    mutable pid_t m_reader;
    mutable FileDescriptor m_socket;
    PdfReadLimits m_limits;
    ContinuousClock::time_point m_deadline;
    bool m_locked = false;
    int m_pageCount = 0;
    mutable std::optional<std::string> m_failure;
};

} // namespace quillbrook::platform
