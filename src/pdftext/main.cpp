// quillbrook-pdf-text: reads the text layer of one PDF for PdfDocument, in a process of its own,
// so that a PDF that makes poppler run for minutes, take all memory or crash costs only this
// process. PdfTextProtocol.h describes its descriptors, arguments and messages.

#include "pdftext/PopplerDocument.h"
#include "platform/OpenFilesOnly.h"
#include "platform/PdfTextProtocol.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace {

namespace protocol = quillbrook::platform::pdftext;

constexpr int input = STDIN_FILENO;
constexpr int output = STDOUT_FILENO;

bool parse(std::string_view text, std::uint64_t &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

void setLimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    if (setrlimit(resource, &limit) != 0)
        std::_Exit(2);
}

// Under AddressSanitizer the shadow memory alone exceeds any sensible address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSpaceCanBeLimited = false;
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif
#else
constexpr bool addressSpaceCanBeLimited = true;
#endif

void writeAll(const std::string &bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(output, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            std::_Exit(0); // the caller is gone
        written += static_cast<std::size_t>(put);
    }
}

void appendNumber(std::string &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void reply(char tag, const std::string &payload = {})
{
    std::string message(1, tag);
    appendNumber(message, static_cast<std::uint32_t>(payload.size()));
    writeAll(message + payload);
}

// The next page index asked for; nothing once the input ends.
bool nextRequest(std::uint32_t &index)
{
    unsigned char bytes[4];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(input, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    index = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
            bytes[3];
    return true;
}

int serve()
{
    // Poppler reads the very file the caller opened and checked, through /proc.
    const auto document = quillbrook::pdftext::PopplerDocument::open("/proc/self/fd/" +
                                                                      std::to_string(protocol::fileDescriptor));
    if (!document) {
        reply(protocol::notPdf);
        return 0;
    }
    // Poppler has read its configuration and opened the file: from here on the document's content
    // drives it, and it may reach nothing but what is open (the PDF, the socket, /dev/null) and,
    // for reading, its own data tables.
    quillbrook::pdftext::PopplerDocument::loadSupportFiles();
    if (!quillbrook::platform::confineToOpenFiles(quillbrook::pdftext::PopplerDocument::dataFolder))
        std::_Exit(protocol::unconfinedStatus);
    std::string opened(1, document->isLocked() ? '\1' : '\0');
    appendNumber(opened, static_cast<std::uint32_t>(document->pageCount()));
    reply(protocol::document, opened);

    std::uint32_t index = 0;
    while (nextRequest(index)) {
        const auto text = index <= static_cast<std::uint32_t>(INT32_MAX)
                              ? document->pageText(static_cast<int>(index))
                              : std::nullopt;
        if (text)
            reply(protocol::pageText, *text);
        else
            reply(protocol::noText);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t seconds = 0;
    std::uint64_t addressSpace = 0;
    if (argc != 3 || !parse(argv[1], seconds) || !parse(argv[2], addressSpace) || seconds == 0)
        return 2;
    // No core files from a crash; SIGXCPU at the limit, SIGKILL a second later.
    setLimit(RLIMIT_CORE, 0, 0);
    setLimit(RLIMIT_CPU, seconds, seconds + 1);
    if (addressSpace > 0 && addressSpaceCanBeLimited)
        setLimit(RLIMIT_AS, addressSpace, addressSpace);
    try {
        return serve();
    } catch (const std::bad_alloc &) {
        return protocol::outOfMemoryStatus;
    }
}
