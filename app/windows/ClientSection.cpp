/*
 * Builds the setup window's client section and keeps it in step with the user's picks and the
 * model. The pickers' activated signals lead to pickClient or pickMethod, which update m_client
 * and m_method. pickClient then goes through refreshInstalled, while pickMethod goes straight to
 * showContent. showContent redraws either the one-click part or the manual part from the model's
 * server URL, path refusal and install error, then emits contentChanged. Whether the client's app
 * is installed is looked up again on show, when the application becomes active and when the client
 * changes. A palette change redraws everything so the install button picks up the new accent
 * colours.
 */
#include "windows/ClientSection.h"

#include "look/CommandLine.h"
#include "look/CopyButton.h"
#include "look/Look.h"
#include "look/Symbols.h"
#include "model/SetupModel.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook::app {

namespace {

// Clients whose one click is an install link: their app may be there without taking links.
bool opensInstallLinks(const ClientConfiguration &client)
{
    return client.client() == ClientConfiguration::cursor || client.client() == ClientConfiguration::vsCode
        || client.client() == ClientConfiguration::lmStudio;
}

} // namespace

ClientSection::ClientSection(SetupModel &model, ClientConfiguration client, SetupMethod method, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_client(client)
    , m_method(method)
    , m_clientPicker(new QComboBox)
    , m_methodPicker(new QComboBox)
    , m_chatGPTNote(new QLabel(localized(AppLinuxTexts::chatGPTNote)))
    , m_oneClick(new QWidget)
    , m_intro(new QLabel)
    , m_install(new QPushButton)
    , m_note(new QLabel)
    , m_error(new QLabel)
    , m_manual(new QWidget)
    , m_instructions(new QLabel)
    , m_snippet(new CommandLine)
{
    setObjectName("clientSection");
    // The child widgets are created without parents in the initializer list; adding them to this
    // layout tree makes the section their parent.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *heading = new QHBoxLayout;
    auto *title = new QLabel(localized("Set Up a Client"));
    Look::style(title, Look::TextStyle::headline, false, false);
    heading->addWidget(title);
    heading->addStretch();
    m_clientPicker->setAccessibleName(localized("Client"));
    m_methodPicker->setAccessibleName(localized("Method"));
    m_clientPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_methodPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each item carries the client enum as an int, which the activated handler and the findData
    // calls turn back into a client.
    for (const ClientConfiguration &each : ClientConfiguration::allCases())
        m_clientPicker->addItem(each.title(), int(each.client()));
    heading->addWidget(m_clientPicker);
    heading->addWidget(m_methodPicker);
    layout->addLayout(heading);

    Look::style(m_chatGPTNote, Look::TextStyle::callout);
    layout->addWidget(m_chatGPTNote);

    auto *oneClick = new QVBoxLayout(m_oneClick);
    oneClick->setContentsMargins(0, 0, 0, 0);
    oneClick->setSpacing(10);
    Look::style(m_intro, Look::TextStyle::callout, true);
    Look::style(m_note, Look::TextStyle::callout, true);
    Look::style(m_error, Look::TextStyle::callout);
    m_install->setObjectName("installButton");
    m_install->setDefault(true);
    m_install->setMinimumHeight(32);
    m_install->setIconSize(QSize(16, 16));
    oneClick->addWidget(m_intro);
    oneClick->addSpacing(4);
    oneClick->addWidget(m_install);
    oneClick->addSpacing(4);
    oneClick->addWidget(m_note);
    oneClick->addWidget(m_error);
    layout->addWidget(m_oneClick);

    auto *manual = new QVBoxLayout(m_manual);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(8);
    Look::style(m_instructions, Look::TextStyle::callout, true);
    manual->addWidget(m_instructions);
    manual->addWidget(m_snippet);
    layout->addWidget(m_manual);

    // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so the index
    // changes made here and in pickClient do not call back into the pick methods.
    connect(m_clientPicker, &QComboBox::activated, this, [this](int index) {
        pickClient(ClientConfiguration(ClientConfiguration::Client(m_clientPicker->itemData(index).toInt())));
    });
    connect(m_methodPicker, &QComboBox::activated, this,
            [this](int index) { pickMethod(SetupMethod(m_methodPicker->itemData(index).toInt())); });
    connect(m_install, &QPushButton::clicked, this, [this] { m_model.install(m_client); });
    connect(&m_model, &SetupModel::installErrorChanged, this, &ClientSection::showContent);
    // Coming back to the app rechecks installation, so a client app installed in the meantime
    // enables the install button.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshInstalled();
    });

    // The starting method must be one of the client's methods; otherwise findData gives -1 in
    // fillMethodPicker and the method picker shows no selection.
    m_clientPicker->setCurrentIndex(m_clientPicker->findData(int(m_client.client())));
    fillMethodPicker();
    refreshInstalled();
}

void ClientSection::pickClient(ClientConfiguration client)
{
    // Picking the client already shown keeps its method and any installation error.
    if (client.client() == m_client.client())
        return;
    m_client = client;
    // Keeps the picker in step when pickClient is called from code rather than from the picker.
    m_clientPicker->setCurrentIndex(m_clientPicker->findData(int(client.client())));
    // Every change of client lands on its default method and clears an old installation error.
    m_method = client.methods().front();
    // Refilled only after m_method is set, so that fillMethodPicker can select the new default.
    fillMethodPicker();
    m_model.setInstallError(std::nullopt);
    refreshInstalled();
}

void ClientSection::pickMethod(SetupMethod method)
{
    m_method = method;
    m_methodPicker->setCurrentIndex(m_methodPicker->findData(int(method)));
    showContent();
}

void ClientSection::fillMethodPicker()
{
    m_methodPicker->clear();
    for (const SetupMethod method : m_client.methods())
        m_methodPicker->addItem(title(method), int(method));
    m_methodPicker->setCurrentIndex(m_methodPicker->findData(int(m_method)));
    // A client with a single method gets no method picker at all.
    m_methodPicker->setVisible(m_client.methods().size() >= 2);
}

void ClientSection::refreshInstalled()
{
    // Demo mode counts every client as installed; otherwise the client must report an installing
    // app for the server URL.
    m_installed = m_model.isDemo() || m_client.installingApp(m_model.serverURL()).has_value();
    showContent();
}

void ClientSection::showContent()
{
    const bool oneClick = m_method == SetupMethod::oneClick;
    // A server path that cannot be written down as it is goes nowhere: neither copied nor installed.
    const std::optional<QString> refused = m_model.serverPathRefusal();
    m_chatGPTNote->setVisible(m_client.client() == ClientConfiguration::chatGPT);
    m_oneClick->setVisible(oneClick);
    m_manual->setVisible(!oneClick);
    if (oneClick) {
        m_intro->setText(m_client.installIntro());
        // The leading space sets the text apart from the download icon set below.
        m_install->setText(QStringLiteral(" ") + Look::asButtonText(localized("Install in %@", {m_client.title()})));
        // Both conditions must hold: an installed app and no path refusal.
        m_install->setEnabled(m_installed && !refused);
        // The prominent button: the accent colour with white text while it can be pressed.
        const QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
        const QColor text = palette().color(QPalette::Active, QPalette::HighlightedText);
        // An empty style sheet gives the button back its default look when the app is missing.
        m_install->setStyleSheet(
            m_installed ? QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 6px; padding: 6px 12px; }"
                                         "QPushButton:pressed { background-color: %3; }")
                              .arg(accent.name(), text.name(), accent.darker(115).name())
                        : QString());
        // The icon is drawn from ButtonText, so swapping in HighlightedText makes it match the
        // white label on the accent background.
        QPalette prominent = palette();
        if (m_installed)
            prominent.setColor(QPalette::ButtonText, text);
        m_install->setIcon(Symbols::icon(Symbol::download, prominent, QPalette::ButtonText, 16));
        m_note->setText(m_installed ? m_client.installNote()
                                    : localized(opensInstallLinks(m_client) ? AppLinuxTexts::clientNotInstalledOrNoLinks
                                                                            : AppLinuxTexts::clientNotInstalled,
                                                {m_client.title()}));
        // A refusal outranks the model's install error. For example, with a refusal and an install
        // error both set, only the refusal shows.
        const auto error = refused ? refused : m_model.installError();
        m_error->setText(error.value_or(QString()));
        Look::markAsError(m_error);
        m_error->setVisible(error.has_value());
    } else {
        m_instructions->setText(m_client.instructions(m_method));
        // Under a refusal the copy box shows the refusal message in place of the snippet.
        m_snippetText = refused ? *refused : m_client.snippet(m_method, m_model.serverURL());
        // A command or the path is one line and breaks only between its words; configuration
        // keeps its lines; a prompt (or the refusal) wraps as prose.
        CommandText::Breaks breaks = CommandText::Breaks::betweenWords;
        // Checked in this order: a refusal or a prompt wraps as prose; otherwise any newline keeps
        // the lines as written; otherwise a one-line command breaks between words. A config
        // snippet "a\nb" with the manual method therefore gets asWritten.
        if (refused || m_method == SetupMethod::prompt)
            breaks = CommandText::Breaks::prose;
        else if (m_snippetText.contains(u'\n'))
            breaks = CommandText::Breaks::asWritten;
        m_snippet->setText(m_snippetText, breaks);
        // The refusal text can be read but not copied as if it were configuration.
        m_snippet->copyButton()->setEnabled(!refused);
    }
    // Emitted on every redraw, since swapping parts or texts may change the section's height.
    emit contentChanged();
}

CopyButton *ClientSection::copyButton() const
{
    return m_snippet->copyButton();
}

void ClientSection::changeEvent(QEvent *event)
{
    // The accent colours are read from the palette only while showContent runs, so a theme change
    // must run it again.
    if (event->type() == QEvent::PaletteChange)
        showContent();
    QWidget::changeEvent(event);
}

void ClientSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs after the base handler, so each time the section appears it reflects the current
    // install state.
    refreshInstalled();
}

} // namespace quillbrook::app
