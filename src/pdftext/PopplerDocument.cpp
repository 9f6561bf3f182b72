#include "pdftext/PopplerDocument.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <ctime>

#include <mutex>

namespace quillbrook::pdftext {

namespace {

void ignorePopplerMessage(const std::string &, void *) {}

void silencePoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
}

} // namespace

std::unique_ptr<PopplerDocument> PopplerDocument::open(const std::string &path)
{
    silencePoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document)
        return nullptr;
    return std::unique_ptr<PopplerDocument>(new PopplerDocument(std::move(document)));
}

void PopplerDocument::loadSupportFiles()
{
    // The conversion's configuration is read once per process, at the first conversion.
    [[maybe_unused]] const poppler::byte_array warm = poppler::ustring::from_latin1("warm").to_utf8();
    tzset();
}

PopplerDocument::PopplerDocument(std::unique_ptr<poppler::document> document) : m_document(std::move(document)) {}

PopplerDocument::~PopplerDocument() = default;

bool PopplerDocument::isLocked() const
{
    return m_document->is_locked();
}

int PopplerDocument::pageCount() const
{
    // A locked document has no readable catalog; poppler must not be asked for its pages.
    if (isLocked())
        return 0;
    const int count = m_document->pages();
    return count > 0 ? count : 0;
}

std::optional<std::string> PopplerDocument::pageText(int index) const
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

} // namespace quillbrook::pdftext
