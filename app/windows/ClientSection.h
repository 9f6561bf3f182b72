#pragma once

#include "clients/ClientConfiguration.h"
#include "clients/SetupMethod.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace quillbrook::app {

class CommandLine;
class CopyButton;
class SetupModel;

// The setup window's section that sets up an MCP client app: client and method pickers, then
// either the one-click installation or the instructions with the text to copy.
class ClientSection : public QWidget {
    Q_OBJECT

public:
    ClientSection(SetupModel &model, ClientConfiguration client, SetupMethod method, QWidget *parent = nullptr);

    ClientConfiguration client() const { return m_client; }
    SetupMethod method() const { return m_method; }
    // What the user does with the pickers.
    void pickClient(ClientConfiguration client);
    void pickMethod(SetupMethod method);
    // Looks again whether the client's app is installed (on show, activation and picker changes).
    void refreshInstalled();

    QComboBox *clientPicker() const { return m_clientPicker; }
    QComboBox *methodPicker() const { return m_methodPicker; }
    QLabel *chatGPTNote() const { return m_chatGPTNote; }
    QWidget *oneClickPart() const { return m_oneClick; }
    QWidget *manualPart() const { return m_manual; }
    QLabel *introLabel() const { return m_intro; }
    QPushButton *installButton() const { return m_install; }
    QLabel *noteLabel() const { return m_note; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *instructionsLabel() const { return m_instructions; }
    // The text to copy with its copy button; a command shows broken between its words.
    CommandLine *snippetView() const { return m_snippet; }
    // The text to copy, as written.
    QString snippet() const { return m_snippetText; }
    CopyButton *copyButton() const;

signals:
    // The section's height may have changed.
    void contentChanged();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillMethodPicker();
    void showContent();

    SetupModel &m_model;
    ClientConfiguration m_client;
    SetupMethod m_method;
    bool m_installed = false;
    bool m_filling = false;
    QComboBox *m_clientPicker;
    QComboBox *m_methodPicker;
    QLabel *m_chatGPTNote;
    QWidget *m_oneClick;
    QLabel *m_intro;
    QPushButton *m_install;
    QLabel *m_note;
    QLabel *m_error;
    QWidget *m_manual;
    QLabel *m_instructions;
    CommandLine *m_snippet;
    QString m_snippetText;
};

} // namespace quillbrook::app
