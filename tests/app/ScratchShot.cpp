/*
 * Renders the Settings window and a column of check rows, once in the light look and once in the
 * dark, and saves each as a PNG under /tmp to be looked at by eye; nothing is asserted. The
 * made-up catalog has two groups, and only Personal is shared, so the sharing section shows a
 * partial share.
 */
#include "look/Look.h"
#include "updates/Updater.h"
#include "updates/Updates.h"
#include "windows/AccountSharingSection.h"
#include "windows/SettingsWindow.h"
#include "windows/CheckRow.h"
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
namespace quillbrook::app {
TEST(Scratch, Shot)
{
    auto &app = *qApp;
    QApplication::setFont(QFont("DejaVu Sans", 10));
    for (bool dark : {false, true}) {
        Look::apply(static_cast<QApplication &>(app), dark);
        Updates updates(nullptr, false);
        SettingsWindow window(updates);
        window.sharingSection()->setCatalog(Catalog::madeUp("All Accounts", {{"Personal", {"Checking Account", "Savings", "Credit Card"}}, {"Business", {"Business Account"}}}));
        window.sharingSection()->setSharing(AccountAccess{false, {"Personal"}});
        window.show();
        // Handles the pending show and layout events before grab(), so the picture has the
        // laid-out window.
        QApplication::processEvents();
        window.grab().save(dark ? "/tmp/scratch-settings-dark.png" : "/tmp/scratch-settings.png");
        QWidget rows;
        auto *l = new QVBoxLayout(&rows);
        int i = 0;
        // One row per state, named Row 0 to Row 4 in this order, each with the same detail and a
        // small Check button, so the states can be compared side by side.
        for (auto s : {CheckRow::State::ok, CheckRow::State::waiting, CheckRow::State::pending, CheckRow::State::warning, CheckRow::State::failed}) {
            auto *r = new CheckRow("Row " + QString::number(i++));
            r->show(s, QString("Some detail text"), {CheckRow::smallButton("Check")});
            l->addWidget(r);
        }
        rows.resize(400, 250);
        rows.show();
        QApplication::processEvents();
        rows.grab().save(dark ? "/tmp/scratch-rows-dark.png" : "/tmp/scratch-rows.png");
    }
}
}
