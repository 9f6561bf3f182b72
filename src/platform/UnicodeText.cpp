#include "platform/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quillbrook::platform {

namespace {

bool isWhitespaceOrNewline(UChar32 c)
{
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    // ICU's macros index with int32_t; longer texts are trimmed within their first 2 GiB only.
    const std::int32_t length = text.size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(text.size());

    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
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
            if (c < 0 || !isWhitespaceOrNewline(c))
                break;
            position = previous;
        }
        end = static_cast<std::size_t>(position);
    }
    return text.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start));
}

} // namespace quillbrook::platform
