#include "platform/PdfDocument.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace quillbrook::platform {

namespace {

void ignorePopplerMessage(const std::string &, void *) {}

void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string &path)
{
    silencePoppler();
    // Poppler opens paths blindly: a FIFO would block the caller forever and a directory reads
    // as garbage. Open the file ourselves, check that it is a regular file, and let poppler read
    // that very file through /proc, so the checked file cannot be swapped before poppler opens it.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_file("/proc/self/fd/" + std::to_string(file.get())));
    if (!document)
        return nullptr;
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(document)));
}

PdfDocument::PdfDocument(std::unique_ptr<poppler::document> document) : m_document(std::move(document)) {}

PdfDocument::~PdfDocument() = default;

bool PdfDocument::isLocked() const
{
    return m_document->is_locked();
}

int PdfDocument::pageCount() const
{
    // A locked document has no readable catalog; poppler must not be asked for its pages.
    if (isLocked())
        return 0;
    const int count = m_document->pages();
    return count > 0 ? count : 0;
}

std::optional<std::string> PdfDocument::pageText(int index) const
{
    if (index < 0 || index >= pageCount())
        return std::nullopt;
    const std::unique_ptr<poppler::page> page(m_document->create_page(index));
    if (!page)
        return std::nullopt;
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // Poppler closes every page with a form feed; it belongs to no page's text.
    if (!text.empty() && text.back() == '\f')
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace quillbrook::platform
