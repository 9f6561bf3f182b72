#pragma once

#include <string_view>

namespace quillbrook::platform {

// The UTF-8 text without white space and line breaks at either end: tab, the Unicode space,
// line and paragraph separators, and the line breaks U+000A to U+000D and U+0085. A view into
// the argument. Ill-formed UTF-8 counts as text, never as white space.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

} // namespace quillbrook::platform
