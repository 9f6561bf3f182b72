#include "windows/UpdatePrompts.h"

#include "texts/LocalizedText.h"
#include "updates/Updater.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace quillbrook::app {

UpdatePrompts::UpdatePrompts(Updater &updater, QWidget *window)
    : QObject(window)
    , m_updater(updater)
    , m_window(window)
{
    connect(&updater, &Updater::updateFound, this, [this](const AppcastItem &item, bool) { offer(item); });
    connect(&updater, &Updater::upToDate, this, [this] { tell(localized("Quillbrook is up to date."), false); });
    connect(&updater, &Updater::checkFailed, this, [this](const QString &reason, bool userInitiated) {
        if (userInitiated)
            tell(reason, true);
    });
    connect(&updater, &Updater::installFailed, this, [this](const QString &reason) { tell(reason, true); });
}

void UpdatePrompts::offer(const AppcastItem &item)
{
    QDialog dialog(m_window);
    dialog.setWindowTitle(localized("Software Update"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *title = new QLabel(localized("Quillbrook %@ is available.", {item.shortVersion}));
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    // What changed is shown, never followed: nothing remote is loaded.
    auto *notes = new QTextBrowser;
    notes->setOpenLinks(false);
    notes->setOpenExternalLinks(false);
    notes->setHtml(item.description);
    notes->setMinimumSize(420, 220);
    layout->addWidget(notes);
    auto *buttons = new QDialogButtonBox;
    QPushButton *install = buttons->addButton(localized("Install"), QDialogButtonBox::AcceptRole);
    buttons->addButton(localized("Not Now"), QDialogButtonBox::RejectRole);
    install->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() == QDialog::Accepted)
        m_updater.install(item);
}

void UpdatePrompts::tell(const QString &text, bool isError)
{
    QMessageBox box(isError ? QMessageBox::Warning : QMessageBox::Information, localized("Software Update"), text,
                    QMessageBox::Ok, m_window);
    box.exec();
}

} // namespace quillbrook::app
