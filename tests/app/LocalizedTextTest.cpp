/*
 * Checks that localized() fills placeholders, that counts, lists and dates follow the default
 * QLocale, and that a count of one reads in the singular. The locale tests change QLocale's
 * process-wide default and put the saved one back at their end.
 */
#include "support/ScopedEnvironment.h"
#include "texts/LocalizedText.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

TEST(LocalizedText, ReplacesPlaceholdersInOrder)
{
    EXPECT_EQ(localized("%@ has %lld accounts in %@.", {QString("Anna"), 12LL, QString("MoneyMoney")}),
              "Anna has 12 accounts in MoneyMoney.");
    // A "%" that starts no placeholder stays, and so does a placeholder left without an argument.
    EXPECT_EQ(localized("100% of %@ and %@", {QString("%lld")}), "100% of %lld and %@");
}

TEST(LocalizedText, CountsAndListsFollowTheLocale)
{
    // The default is shared by every later test in the process, so it is copied here and restored
    // below.
    const QLocale saved;
    QLocale::setDefault(QLocale("en_US"));
    EXPECT_EQ(formattedCount(4311), "4,311");
    EXPECT_EQ(conjunctionList({"A", "B", "C"}), "A, B, and C");
    QLocale::setDefault(QLocale("de_DE"));
    EXPECT_EQ(formattedCount(4311), "4.311");
    EXPECT_EQ(conjunctionList({"A", "B", "C"}), "A, B und C");
    QLocale::setDefault(saved);
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

TEST(LocalizedText, OneSessionReadsInTheSingular)
{
    EXPECT_EQ(localizedCount("%lld active sessions", 1), "1 active session");
    EXPECT_EQ(localizedCount("%lld active sessions", 2), "2 active sessions");
    // Zero takes the plural, like two; only one is singular.
    EXPECT_EQ(localizedCount("%lld active sessions", 0), "0 active sessions");
}

TEST(LocalizedText, DatesAreAbbreviatedWithAShortTime)
{
    // The expected strings show 09:41, the UTC hour, so the time zone is fixed for the test.
    const support::TimeZone zone("UTC0");
    const QLocale saved;
    // 2 November 2026, 09:41 UTC
    const std::chrono::system_clock::time_point moment{std::chrono::seconds(1793612460)};
    QLocale::setDefault(QLocale("en_US"));
    // US English puts a narrow no-break space (U+202F) before AM.
    EXPECT_EQ(formattedDateTime(moment), QString("Nov 2, 2026, 9:41") + QChar(0x202F) + "AM");
    QLocale::setDefault(QLocale("de_DE"));
    EXPECT_EQ(formattedDateTime(moment), "02.11.2026, 09:41");
    QLocale::setDefault(saved);
}

} // namespace
} // namespace quillbrook::app
