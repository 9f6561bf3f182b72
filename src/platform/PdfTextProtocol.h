#pragma once

#include <cstdint>
#include <string_view>

// What quillbrook-pdf-text and PdfDocument say to each other. The helper runs with its
// standard input and output on one stream socket to the caller, standard error on /dev/null,
// the PDF file open as descriptor 3 and an empty environment; once the document is open it
// confines itself to those descriptors (confineToOpenFiles). Its arguments are the processor-time limit in seconds
// and the address-space limit in bytes (0: none), which it sets on itself before reading.
//
// Every reply is one tag byte, a 4-byte big-endian length N and N bytes. The helper first
// replies to opening the file (document or notPdf), then answers each request, a 4-byte
// big-endian page index from 0, with pageText or noText, until its input ends.
namespace quillbrook::platform::pdftext {

inline constexpr std::string_view programName = "quillbrook-pdf-text";

inline constexpr int fileDescriptor = 3;

enum Tag : char {
    document = 'D', // 1 byte: locked (0 or 1), then 4 bytes: the page count
    notPdf = 'X',   // the file cannot be opened as a PDF
    pageText = 'T', // the page's text, UTF-8
    noText = '0',   // no such page, or a page without text
};

// The helper's exit status when an allocation failed under the address-space limit.
inline constexpr int outOfMemoryStatus = 3;
// The helper's exit status when the kernel would not confine it to its open files.
inline constexpr int unconfinedStatus = 4;

inline constexpr std::uint32_t maxReplyLength = 64u * 1024 * 1024;

} // namespace quillbrook::platform::pdftext
