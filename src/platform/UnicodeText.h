#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillbrook::platform {

// The UTF-8 text without white space and line breaks at either end: tab, the Unicode space,
// line and paragraph separators, and the line breaks U+000A to U+000D and U+0085. A view into
// the argument. Ill-formed UTF-8 counts as text, never as white space.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);
// The UTF-8 text without tabs and Unicode space separators at either end; line breaks stay.
std::string_view trimmedBlanks(std::string_view text);

// The longest start of `text` of at most `maxBytes` bytes that splits no UTF-8 sequence (it ends
// before a continuation byte). A view into the argument.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
std::int64_t characterCount(std::string_view text);

// Byte offsets of the first `count` character (grapheme cluster) boundaries after the start of
// `text`, fewer when the text has fewer characters; offsets[i] ends character i.
std::vector<std::size_t> characterEnds(std::string_view text, std::size_t count);

} // namespace quillbrook::platform
