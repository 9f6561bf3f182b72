#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillbrook::support {

// Minimal, valid PDF files with a real text layer, for tests and sample statement folders.
// Each entry of `pages` becomes one A4 page set in the standard Helvetica font (10 pt,
// WinAnsi encoding); "\n" starts a new line, and about 65 lines fit on a page (further lines
// fall off its bottom). An empty entry gives a page without any text. Text is UTF-8; characters
// outside WinAnsi (Latin-1 plus € and typographic quotes and dashes) are written as '?'.

// The bytes of such a PDF.
std::string pdfBytes(const std::vector<std::string> &pages);

// Writes such a PDF to `path`, replacing any file there; throws std::runtime_error when the
// file cannot be written.
void writePdf(const std::string &path, const std::vector<std::string> &pages);

// A PDF of `pages` pages that all draw one shared content stream of `blanks` spaces, compressed
// with DEFLATE: a file of about blanks / 1000 bytes that asks a reader to scan `blanks` bytes per
// page, as a hostile statement might.
std::string blankStreamPdfBytes(int pages, std::uint64_t blanks);

// A PDF of one page that shows an array of `numbers` zeros (a TJ operand): a small file that makes
// a reader build an array of that many objects in memory.
std::string numberArrayPdfBytes(std::uint64_t numbers);

// A PDF of one page whose text is set in a CID font with a predefined CMap and no /ToUnicode, as
// Chinese and Japanese statements often are: `ordering` names the character collection (Adobe-
// `ordering`, such as "Japan1" or "GB1"), `cmap` a UCS-2 CMap of it (such as "UniJIS-UCS2-H").
// The font is not embedded; a reader gets the text only from poppler's tables for the collection.
// `text` is UTF-8 of characters in the Basic Multilingual Plane.
std::string predefinedCMapPdfBytes(const std::string &ordering, const std::string &cmap, const std::string &text);

} // namespace quillbrook::support
