#pragma once

#include <memory>
#include <optional>
#include <string>

namespace poppler {
class document;
}

namespace quillbrook::platform {

// The text layer of a PDF file (poppler). Nothing is rendered and no password is tried: a
// document that needs a password to be opened stays locked. One document is used by one thread
// at a time.
class PdfDocument {
public:
    // The document in the file, or nullptr when the file cannot be opened as a PDF: it is
    // missing, unreadable, not a regular file, or not a PDF. A password-protected PDF opens and
    // is locked. Never throws for a bad file; poppler's own error output is silenced.
    static std::unique_ptr<PdfDocument> open(const std::string &path);

    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    // True when the document needs a user password that was not given.
    bool isLocked() const;

    // The number of pages; 0 for a locked document.
    int pageCount() const;

    // The text of the page at `index` (from 0) in reading order, lines separated by line
    // breaks; no value when there is no such page (or the document is locked) or the page
    // carries no text.
    std::optional<std::string> pageText(int index) const;

private:
    explicit PdfDocument(std::unique_ptr<poppler::document> document);

    std::unique_ptr<poppler::document> m_document;
};

} // namespace quillbrook::platform
