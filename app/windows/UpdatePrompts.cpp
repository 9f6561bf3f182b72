/*
 * Turns the Updater's signals into dialogs parented to the given window. The constructor connects
 * four signals: a found update opens the offer dialog through offer, and the other three go
 * through tell as an information or warning box. Accepting the offer hands the same item back to
 * the Updater's install, so the item travels from the signal into the dialog and back again. Every
 * dialog deletes itself when closed, so nothing is kept between prompts.
 */
#include "windows/UpdatePrompts.h"

#include "texts/LocalizedText.h"
#include "updates/Updater.h"
#include "windows/ReleaseNotesView.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook::app {

// The window is the QObject parent, so these prompts are destroyed with it.
UpdatePrompts::UpdatePrompts(Updater &updater, QWidget *window)
    : QObject(window)
    , m_updater(updater)
    , m_window(window)
{
    // The signal's second argument is ignored: an offer appears whether or not the user asked for
    // the check.
    connect(&updater, &Updater::updateFound, this, [this](const AppcastItem &item, bool) { offer(item); });
    connect(&updater, &Updater::upToDate, this, [this] { tell(localized("Quillbrook is up to date."), false); });
    // A failed check speaks only when the user started it; automatic failures are dropped here.
    connect(&updater, &Updater::checkFailed, this, [this](const QString &reason, bool userInitiated) {
        if (userInitiated)
            tell(reason, true);
    });
    connect(&updater, &Updater::installFailed, this, [this](const QString &reason) { tell(reason, true); });
}

void UpdatePrompts::offer(const AppcastItem &item)
{
    // Window-modal and asynchronous: the app goes on drawing while the offer waits.
    auto *dialog = new QDialog(m_window);
    dialog->setObjectName("updateOffer");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(localized("Software Update"));
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(localized("Quillbrook %@ is available.", {item.shortVersion}));
    title->setObjectName("offerTitle");
    // The version comes from the feed: shown as written.
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    auto *notes = new ReleaseNotesView;
    notes->setObjectName("offerNotes");
    notes->setHtml(item.description);
    notes->setMinimumSize(420, 220);
    layout->addWidget(notes);
    auto *buttons = new QDialogButtonBox;
    QPushButton *install = buttons->addButton(localized("Install"), QDialogButtonBox::AcceptRole);
    buttons->addButton(localized("Not Now"), QDialogButtonBox::RejectRole);
    // The default button, so Return installs.
    install->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The item is captured by value, so install gets the offered item even after the dialog is
    // gone; the connection ends with the dialog or the Updater.
    connect(dialog, &QDialog::accepted, &m_updater, [this, item] { m_updater.install(item); });
    layout->addWidget(buttons);
    // open() returns at once, unlike exec(); either button closes the dialog and it frees itself.
    dialog->open();
}

void UpdatePrompts::tell(const QString &text, bool isError)
{
    // isError picks the icon only: Warning for failures, Information otherwise.
    auto *box = new QMessageBox(isError ? QMessageBox::Warning : QMessageBox::Information, localized("Software Update"),
                                text, QMessageBox::Ok, m_window);
    box->setObjectName("updateMessage");
    // Reasons may quote the server or a file name: shown as written, never read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace quillbrook::app
