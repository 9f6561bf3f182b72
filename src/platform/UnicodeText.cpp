#include "platform/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace quillbrook::platform {

namespace {

bool isWhitespaceOrNewline(UChar32 c)
{
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Calls `onEnd` with the byte offset that ends each character of `text`, in order, until it
// returns false. One break iterator per thread: creating one costs more than most texts.
template <typename OnEnd>
void forEachCharacterEnd(std::string_view text, OnEnd onEnd)
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            iterator.reset();
            throw std::runtime_error("cannot create a character break iterator");
        }
    }
    const auto length =
        static_cast<std::int64_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    UText *utext = utext_openUTF8(nullptr, text.data(), length, &status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("cannot read a text as UTF-8");
    }
    iterator->setText(utext, status);
    if (U_SUCCESS(status)) {
        for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
            if (!onEnd(static_cast<std::size_t>(end)))
                break;
    }
    // The iterator keeps its own clone of the UText; detach it before the text goes away.
    iterator->setText(icu::UnicodeString());
    utext_close(utext);
    if (U_FAILURE(status))
        throw std::runtime_error("cannot find the characters of a text");
}

// `text` without the characters `trimmed` picks at either end; ill-formed UTF-8 counts as text.
template <typename Predicate>
std::string_view trimmedWhere(std::string_view text, Predicate trimmed)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    // ICU's macros index with int32_t; longer texts are trimmed within their first 2 GiB only.
    const std::int32_t length = text.size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(text.size());

    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trimmed(c))
            break;
        start = next;
    }
    std::size_t end = text.size();
    if (end == static_cast<std::size_t>(length)) {
        std::int32_t position = length;
        while (position > start) {
            std::int32_t previous = position;
            UChar32 c;
            U8_PREV(bytes, start, previous, c);
            if (c < 0 || !trimmed(c))
                break;
            position = previous;
        }
        end = static_cast<std::size_t>(position);
    }
    return text.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start));
}

} // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text)
{
    return trimmedWhere(text, isWhitespaceOrNewline);
}

std::string_view trimmedBlanks(std::string_view text)
{
    return trimmedWhere(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::int64_t characterCount(std::string_view text)
{
    // In ASCII every byte is one character except that CR LF is one.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::int64_t count = static_cast<std::int64_t>(text.size());
        for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2))
            --count;
        return count;
    }
    std::int64_t count = 0;
    forEachCharacterEnd(text, [&count](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::size_t> characterEnds(std::string_view text, std::size_t count)
{
    std::vector<std::size_t> ends;
    // Printable ASCII has one character per byte; only then is ICU not needed.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
        for (std::size_t index = 1; index <= std::min(count, text.size()); ++index)
            ends.push_back(index);
        return ends;
    }
    if (count == 0)
        return ends;
    forEachCharacterEnd(text, [&ends, count](std::size_t end) {
        ends.push_back(end);
        return ends.size() < count;
    });
    return ends;
}

} // namespace quillbrook::platform
