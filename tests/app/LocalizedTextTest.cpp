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
