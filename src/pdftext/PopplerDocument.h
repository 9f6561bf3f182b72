#pragma once

#include <memory>
#include <optional>
#include <string>

namespace poppler {
class document;
}

namespace quillbrook::pdftext {

// The text layer of a PDF file, read by poppler in this process. Nothing is rendered and no
// password is tried: a document that needs a password to be opened stays locked.
class PopplerDocument {
public:
    // The document in the file, or nullptr when it cannot be opened as a PDF. A
    // password-protected PDF opens and is locked. Poppler's own error output is silenced.
    static std::unique_ptr<PopplerDocument> open(const std::string &path);
    // Loads now what pageText() would otherwise load from files at its first call: the C
    // library's character-set conversion (which poppler turns text to UTF-8 with) and time zone.
    static void loadSupportFiles();
    // Where poppler's data (poppler-data) lies: the tables that give the text of fonts in Chinese,
    // Japanese and Korean character collections without a /ToUnicode map. Poppler reads a table
    // only when a page uses such a font, so the folder must stay readable while pages are read.
    static constexpr const char *dataFolder = "/usr/share/poppler";

    ~PopplerDocument();
    PopplerDocument(const PopplerDocument &) = delete;
    PopplerDocument &operator=(const PopplerDocument &) = delete;

    bool isLocked() const;
    // 0 for a locked document.
    int pageCount() const;
    // The text of the page at `index` (from 0) in reading order, lines separated by line
    // breaks; no value when there is no such page or it carries no text.
    std::optional<std::string> pageText(int index) const;

private:
    explicit PopplerDocument(std::unique_ptr<poppler::document> document);

    std::unique_ptr<poppler::document> m_document;
};

} // namespace quillbrook::pdftext
