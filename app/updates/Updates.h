#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace quillbrook::app {

class Updater;

// The app's side of the updater: the flags the Settings window and the menu bind to, and the
// user's choice of beta versions ("updates_betas"). In demo mode (window shots) no updater runs
// and no preference is read or written.
class Updates : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY
                   checksAutomaticallyChanged)
    Q_PROPERTY(bool includesBetas READ includesBetas WRITE setIncludesBetas NOTIFY includesBetasChanged)
    Q_PROPERTY(QString settingsError READ settingsError NOTIFY settingsErrorChanged)

public:
    // The app's updater, built from the update server and key this program was built with.
    explicit Updates(bool demo, QObject *parent = nullptr);
    // Drives `updater` (taken over); none is demo mode. `betasByDefault` is the first run's choice.
    Updates(std::unique_ptr<Updater> updater, bool betasByDefault, QObject *parent = nullptr);
    ~Updates() override;

    // Whether this build makes beta versions the default of a first run (exactly "YES").
    static bool betasByDefault();
    static bool betasByDefault(const QString &buildSetting) { return buildSetting == u"YES"; }

    bool canCheck() const { return m_canCheck; }
    // False for a build without its developer's update key: its package manager updates it.
    bool installsUpdates() const;
    bool checksAutomatically() const { return m_checksAutomatically; }
    void setChecksAutomatically(bool on);
    bool includesBetas() const { return m_includesBetas; }
    void setIncludesBetas(bool on);
    // "The setting could not be saved: …" after a failed write of a choice above, else empty; the
    // choice then shows the stored value again.
    QString settingsError() const { return m_settingsError; }

    // A check the user asked for; nothing in demo mode.
    void checkForUpdates();

    // The update server's host name, which the Settings window names.
    QString host() const;
    Updater *updater() const { return m_updater.get(); }

signals:
    void canCheckChanged(bool canCheck);
    void checksAutomaticallyChanged(bool on);
    void includesBetasChanged(bool on);
    void settingsErrorChanged(const QString &error);

private:
    void showStored(std::optional<QString> writeError);

    std::unique_ptr<Updater> m_updater;
    bool m_canCheck = false;
    bool m_checksAutomatically = true;
    bool m_includesBetas = false;
    bool m_betasByDefault = false;
    QString m_settingsError;
};

// The update server this program was built with, and the key its packages are signed with.
QString updateServerBase();
QByteArray updatePublicKey();

} // namespace quillbrook::app
