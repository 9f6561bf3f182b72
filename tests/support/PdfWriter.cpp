/*
 * Builds small PDF files as byte strings. Text is decoded from UTF-8, mapped to single WinAnsi
 * bytes and escaped into string literals inside content streams. PdfFile appends numbered objects
 * and records their offsets for the cross-reference table, and Deflater compresses long repeats of
 * a unit for the large test files. Object references are written as fixed numbers, so each builder
 * must add its objects in exactly the order its numbering comment gives.
 */
#include "support/PdfWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace quillbrook::support {

namespace {

// WinAnsiEncoding's codes 0x80 to 0x9F; 0 where the code is unused.
constexpr char32_t kWinAnsiHigh[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Decodes one UTF-8 sequence at `i` (advancing it); ill-formed bytes give U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t &i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    // A lead byte from 0x80 to 0xBF is a continuation byte and can start nothing, so it gives
    // U+FFFD. Trace for C3 A9: one continuation, payload C3 & 0x1F = 3, then (3 << 6) | 0x29 =
    // 0xE9, that is é.
    int continuations = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (continuations < 0)
        return 0xFFFD;
    // 0x3F >> continuations keeps the lead's payload bits: 0x1F for two-byte, 0x0F for three-byte
    // and 0x07 for four-byte sequences.
    char32_t c = lead & (0x3F >> continuations);
    for (; continuations > 0; --continuations) {
        // A missing or wrong continuation byte is left unconsumed, so decoding resumes at it on
        // the next call.
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    return c;
}

// Tab becomes a space, and printable ASCII and U+00A0 to U+00FF stay as their own byte. Anything
// else is looked up in the high table, where the c != 0 test keeps a NUL from matching unused
// slots. Newline, other control characters and anything unmapped give '?'.
unsigned char winAnsi(char32_t c)
{
    if (c == '\t')
        return ' ';
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    for (unsigned k = 0; k < 32; ++k) {
        if (kWinAnsiHigh[k] == c && c != 0)
            return static_cast<unsigned char>(0x80 + k);
    }
    return '?';
}

// One line as a PDF string literal: parentheses and backslashes escaped, every byte outside
// printable ASCII written in octal.
std::string literal(std::string_view line)
{
    std::string out = "(";
    for (std::size_t i = 0; i < line.size();) {
        const unsigned char code = winAnsi(nextCodePoint(line, i));
        if (code == '(' || code == ')' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code >= 0x20 && code < 0x7F) {
            out += static_cast<char>(code);
        } else {
            // Three octal digits cover every byte up to 0377, so é (0xE9) is written as \351. The
            // buffer holds the backslash, three digits and the terminator.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", code);
            out += octal;
        }
    }
    return out + ")";
}

// Empty text gives an empty stream, so the page shows nothing. Otherwise text starts at 56,800 in
// 10 pt with 12 pt leading, and T* moves down one line before every line but the first, so empty
// lines still take space: "a\n\nb" gives a Tj, two T* and a Tj.
std::string contentStream(std::string_view text)
{
    if (text.empty())
        return {};
    std::string content = "BT\n/F1 10 Tf\n12 TL\n56 800 Td\n";
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!first)
            content += "T*\n";
        first = false;
        if (!line.empty())
            content += literal(line) + " Tj\n";
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return content + "ET\n";
}

// A PDF file put together object by object, numbered from 1 in the order they are added.
class PdfFile {
public:
    PdfFile() : m_bytes("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") {}

    void object(const std::string &body)
    {
        // The offset is taken before the object is written so the table points at its "N 0 obj"
        // line. The number is the count after the push, so the first object is 1.
        m_offsets.push_back(m_bytes.size());
        m_bytes += std::to_string(m_offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }

    // The cross-reference table and trailer, with object 1 as the catalog.
    std::string finish()
    {
        const std::size_t xref = m_bytes.size();
        // Entry 0 is the head of the free list, hence one more entry than objects in both the
        // section and /Size.
        m_bytes += "xref\n0 " + std::to_string(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : m_offsets) {
            char entry[21];
            // Each entry must be exactly 20 bytes: ten offset digits, space, five generation
            // digits, space, n, space and newline. The buffer's 21st byte is the terminator.
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
            m_bytes += entry;
        }
        m_bytes += "trailer\n<< /Size " + std::to_string(m_offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
                   std::to_string(xref) + "\n%%EOF\n";
        return std::move(m_bytes);
    }

private:
    std::string m_bytes;
    std::vector<std::size_t> m_offsets;
};

// A zlib stream (the PDF's FlateDecode) of the bytes added, without holding them all.
class Deflater {
public:
    // Window bits 15 give a zlib-wrapped stream, the form /FlateDecode reads; memory level 9 is
    // the largest.
    Deflater()
    {
        // Long runs are all these streams hold: the run-length strategy packs them fastest.
        if (deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK)
            throw std::runtime_error("cannot start DEFLATE");
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Adds `count` copies of `unit`.
    void add(std::string_view unit, std::uint64_t count = 1)
    {
        // Whole units in chunks of about 1 MiB.
        const std::uint64_t perChunk = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / unit.size());
        std::string chunk;
        // The chunk of min(perChunk, count) copies is built once and reused, and the last, shorter
        // pass takes a prefix of it. Example: unit "0 " (2 bytes) gives 524288 units per chunk, so
        // 1000000 numbers take passes of 524288 and 475712 units.
        for (std::uint64_t i = 0; i < std::min(perChunk, count); ++i)
            chunk += unit;
        for (std::uint64_t left = count; left > 0;) {
            const std::uint64_t units = std::min(left, perChunk);
            left -= units;
            run(std::string_view(chunk).substr(0, units * unit.size()), Z_NO_FLUSH);
        }
    }

    std::string finish()
    {
        run({}, Z_FINISH);
        return std::move(m_out);
    }

private:
    void run(std::string_view input, int flush)
    {
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        char buffer[1 << 16];
        // deflate is called again as long as it fills the whole 64 KiB buffer, since more output
        // may then be waiting; a buffer left with room ends the loop.
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            deflate(&m_stream, flush);
            m_out.append(buffer, sizeof buffer - m_stream.avail_out);
        } while (m_stream.avail_out == 0);
    }

    z_stream m_stream{};
    std::string m_out;
};

std::string flateStream(const std::string &content)
{
    return "<< /Length " + std::to_string(content.size()) + " /Filter /FlateDecode >>\nstream\n" + content +
           "\nendstream";
}

} // namespace

std::string blankStreamPdfBytes(int pages, std::uint64_t blanks)
{
    // Objects: 1 catalog, 2 page tree, 3 the shared content stream, then the pages.
    PdfFile pdf;
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += (p ? " " : "") + std::to_string(4 + p) + " 0 R";
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    Deflater content;
    content.add(" ", blanks);
    pdf.object(flateStream(content.finish()));
    for (int p = 0; p < pages; ++p)
        pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
    return pdf.finish();
}

std::string numberArrayPdfBytes(std::uint64_t numbers)
{
    // Objects: 1 catalog, 2 page tree, 3 the page, 4 its content stream, 5 the font.
    PdfFile pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents 4 0 R >>");
    Deflater content;
    content.add("BT /F1 10 Tf 56 800 Td [");
    content.add("0 ", numbers);
    content.add("] TJ ET\n");
    pdf.object(flateStream(content.finish()));
    pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return pdf.finish();
}

std::string predefinedCMapPdfBytes(const std::string &ordering, const std::string &cmap, const std::string &text)
{
    // UCS-2 CMaps take each character as its two-byte code.
    std::string codes;
    for (std::size_t i = 0; i < text.size();) {
        char hex[5];
        // Each code point is cut to 16 bits and written as four hex digits, so é gives 00E9.
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(nextCodePoint(text, i) & 0xFFFF));
        codes += hex;
    }
    // Objects: 1 catalog, 2 page tree, 3 the page, 4 its content stream, 5 the Type0 font, 6 its CID font,
    // 7 that one's descriptor.
    PdfFile pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents 4 0 R >>");
    const std::string content = "BT\n/F1 12 Tf\n56 800 Td\n<" + codes + "> Tj\nET\n";
    pdf.object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    pdf.object("<< /Type /Font /Subtype /Type0 /BaseFont /CJKStatement-" + cmap + " /Encoding /" + cmap +
               " /DescendantFonts [6 0 R] >>");
    pdf.object("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /CJKStatement /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (" + ordering + ") /Supplement 6 >> /FontDescriptor 7 0 R /DW 1000 >>");
    pdf.object("<< /Type /FontDescriptor /FontName /CJKStatement /Flags 4 /FontBBox [0 -120 1000 880] "
               "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
    return pdf.finish();
}

std::string pdfBytes(const std::vector<std::string> &pages)
{
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
    PdfFile pdf;
    std::string kids;
    for (std::size_t p = 0; p < pages.size(); ++p)
        kids += (p ? " " : "") + std::to_string(4 + 2 * p) + " 0 R";
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    pdf.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const std::string content = contentStream(pages[p]);
        pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(5 + 2 * p) + " 0 R >>");
        pdf.object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    return pdf.finish();
}

void writePdf(const std::string &path, const std::vector<std::string> &pages)
{
    const std::string bytes = pdfBytes(pages);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a failed write shows in the stream state only after close.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace quillbrook::support
