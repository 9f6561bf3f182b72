// The parts of the server set-up that need no process: the instructions and the resource entry.

#include "tools/QuillbrookServer.h"

#include <gtest/gtest.h>

namespace quillbrook::tools {
namespace {

// Counts the code points of UTF-8 text, so the length checks below count a letter such as "ä" once
// rather than once per byte.
std::size_t codePoints(const std::string &text)
{
    std::size_t count = 0;
    // A byte counts unless its top two bits are 10, which marks a continuation byte: "ä" is 0xC3
    // 0xA4, so it adds one.
    for (const unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

TEST(QuillbrookServerTest, InstructionsHoldTheSQLSentenceOnlyWhenSQLIsAllowed)
{
    const std::string with = QuillbrookServer::instructions(true);
    const std::string without = QuillbrookServer::instructions(false);
    // The two texts differ by exactly 99 code points, the sentence on sql_query that only the
    // SQL-enabled form carries.
    EXPECT_EQ(codePoints(with), 834u + 99u + 296u);
    EXPECT_EQ(codePoints(without), 834u + 296u);
    EXPECT_TRUE(with.starts_with("Quillbrook gives read-only access to MoneyMoney, a macOS banking app: "));
    EXPECT_NE(with.find("transactions (Ums\u00e4tze), categories"), std::string::npos);
    // The SQL sentence sits between the data-language sentence and the note on changing data;
    // without it those two join directly, as the check on the other text shows.
    EXPECT_NE(with.find("usually German. Use sql_query only for questions the other tools cannot answer, after "
                        "reading quillbrook://schema. MoneyMoney's data can change"),
              std::string::npos);
    EXPECT_NE(without.find("usually German. MoneyMoney's data can change"), std::string::npos);
    EXPECT_TRUE(with.ends_with("call the tools again instead of relying on earlier results."));
}

TEST(QuillbrookServerTest, TheSchemaGuideEntry)
{
    // The resource entry is compared as one whole JSON object, so an extra or renamed field fails
    // the test.
    EXPECT_EQ(QuillbrookServer::schemaResource(),
              (nlohmann::json{{"name", "MoneyMoney database schema guide"},
                              {"uri", "quillbrook://schema"},
                              {"description", "How MoneyMoney's tables fit together and the pitfalls to avoid when "
                                              "using sql_query."},
                              {"mimeType", "text/markdown"}}));
}

} // namespace
} // namespace quillbrook::tools
