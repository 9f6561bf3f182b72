#include "platform/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>

namespace quillbrook::platform {
namespace {

TEST(UnicodeText, TrimsUnicodeWhitespaceAndLineBreaksAtBothEnds)
{
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        // No-break space, line and paragraph separators, next line, ideographic space.
        {"\u00A0\u2028a\u3000b\u2029\u0085", "a\u3000b"},
        {"\u200Ba\u200B", "\u200Ba\u200B"}, // zero-width space is a format character, not a space
        {"\nMüller\n", "Müller"},
        {std::string("\xFF a \xFF"), std::string("\xFF a \xFF")},
        {std::string(" \xE2\x80 "), std::string("\xE2\x80")}, // a cut-off sequence is text
    };
    for (const auto &c : cases)
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
}

} // namespace
} // namespace quillbrook::platform
