/*
 * Checks the schema guide text. Without a column name, the guide must match the golden file and
 * hold the a<digits> placeholder in exactly two places. With a name, it must equal that text with
 * both places replaced. Two local helpers count and replace substrings for these checks.
 */
#include "tools/SchemaGuide.h"

#include "Golden.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbrook::tools {
namespace {

// Counts non-overlapping occurrences, resuming each search after the whole match; part must not be
// empty, or the search would never move on.
std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text rather than after the replaced text, so a
    // replacement that contains the searched text is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(SchemaGuideTest, WithoutAColumnNameTheGuideMatchesTheGoldenFile)
{
    const std::string guide = SchemaGuide::text(std::nullopt);
    test::expectMatchesGolden(guide, "schema-guide.md");

    EXPECT_TRUE(guide.starts_with("# MoneyMoney database \u2013 guide for sql_query\n\n"));
    EXPECT_TRUE(guide.ends_with("credentials are not accessible.")) << "no line break after the last line";
    // Exactly two placeholders; the cases below rely on that count when they compute the expected
    // size.
    EXPECT_EQ(occurrences(guide, "a<digits>"), 2u);
    EXPECT_NE(guide.find("- `name` = displayed counterparty name; `a<digits>` = displayed purpose (Verwendungszweck);\n"),
              std::string::npos);
    EXPECT_NE(guide.find("  Purpose: `COALESCE(NULLIF(a<digits>, ''), unformatted_purpose)`.\n"), std::string::npos);
}

TEST(SchemaGuideTest, TheColumnNameTakesBothPlacesAndChangesNothingElse)
{
    struct Case {
        std::string column;
        std::string purposeLine;
        std::string coalesceLine;
    };
    // Each case gives the name and the two fragments that must appear with it, one from the
    // purpose line and one from the COALESCE hint.
    const std::vector<Case> cases = {
        {"a12", "; `a12` = displayed purpose", "`COALESCE(NULLIF(a12, ''), unformatted_purpose)`"},
        {"a3907514", "; `a3907514` = displayed purpose", "`COALESCE(NULLIF(a3907514, ''), unformatted_purpose)`"},
        // Only a missing name gets the placeholder; an empty one is inserted as nothing.
        {"", "; `` = displayed purpose", "`COALESCE(NULLIF(, ''), unformatted_purpose)`"},
        // The name goes in as given, without quoting: the catalog only ever finds a<digits> names.
        {"a1`'\\", "; `a1`'\\` = displayed purpose", "`COALESCE(NULLIF(a1`'\\, ''), unformatted_purpose)`"},
    };
    const std::string placeholderGuide = SchemaGuide::text(std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE("column '" + c.column + "'");
        const std::string guide = SchemaGuide::text(c.column);
        EXPECT_EQ(guide, replaceAll(placeholderGuide, "a<digits>", c.column));
        EXPECT_EQ(guide.find("a<digits>"), std::string::npos);
        EXPECT_NE(guide.find(c.purposeLine), std::string::npos);
        EXPECT_NE(guide.find(c.coalesceLine), std::string::npos);
        // Each of the two placeholders gives way to the name. For "a12" the guide loses 2 × 9
        // bytes and gains 2 × 3, so it ends up 12 bytes shorter.
        EXPECT_EQ(guide.size(), placeholderGuide.size() - 2 * std::string("a<digits>").size() + 2 * c.column.size());
    }
}

} // namespace
} // namespace quillbrook::tools
