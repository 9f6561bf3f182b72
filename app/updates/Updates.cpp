/*
 * Builds the app's Updater from the server and key this program was built with, and wraps it in
 * Updates, whose flags the interface binds to. With no updater (demo mode) the setters only change
 * the flags in memory and emit their signals. With one, each setter writes its preference and
 * showStored then reads both stored choices back. The flags therefore show what is stored, and
 * settingsError says why the last write failed.
 */
#include "updates/Updates.h"

#include "platform/PrivateFolder.h"
#include "updates/Feed.h"
#include "updates/PackageOpener.h"
#include "updates/UpdatePreferences.h"
#include "texts/LocalizedText.h"
#include "updates/Updater.h"

#include <QUrl>

#ifndef QUILLBROOK_UPDATE_BASE
#define QUILLBROOK_UPDATE_BASE "https://updates.corvantis.io"
#endif
#ifndef QUILLBROOK_UPDATE_KEY
#define QUILLBROOK_UPDATE_KEY ""
#endif
#ifndef QUILLBROOK_BETA_UPDATES
#define QUILLBROOK_BETA_UPDATES ""
#endif

namespace quillbrook::app {

QString updateServerBase()
{
    return QStringLiteral(QUILLBROOK_UPDATE_BASE);
}

QByteArray updatePublicKey()
{
    return QByteArray::fromBase64(QByteArrayLiteral(QUILLBROOK_UPDATE_KEY));
}

namespace {

std::unique_ptr<Updater> appUpdater()
{
    auto updater = std::make_unique<Updater>(QUrl(updateServerBase()), updatePublicKey());
    updater->setDownloadFolder(QString::fromStdString(platform::appPrivateFolder().string()));
    updater->setPackageOpener(openUpdatePackage);
    // Automatic checks are scheduled here, so every non-demo Updates starts looking without
    // further calls.
    updater->startAutomaticChecks();
    return updater;
}

} // namespace

// Demo mode hands over no updater, so the delegated constructor takes its no-updater branch; the
// build's beta default still sets the shown switch.
Updates::Updates(bool demo, QObject *parent)
    : Updates(demo ? nullptr : appUpdater(), betasByDefault(), parent)
{
}

Updates::Updates(std::unique_ptr<Updater> updater, bool betasByDefault, QObject *parent)
    : QObject(parent)
    , m_updater(std::move(updater))
    , m_betasByDefault(betasByDefault)
{
    // Demo mode reads nothing: the flags start at their defaults, and canCheck is true so the
    // check command looks usable, though checkForUpdates then does nothing.
    if (!m_updater) {
        m_checksAutomatically = true;
        m_includesBetas = betasByDefault;
        m_canCheck = true;
        return;
    }
    // A failed first-run write only means the default is asked again next time. A build without
    // an update key never reads a feed: it has no choice to keep, and leaves the file alone.
    if (m_updater->canInstall() && !UpdatePreferences::hasValue(Feed::betasKey))
        UpdatePreferences::setFlag(Feed::betasKey, betasByDefault);
    // Read after the first-run write; if that write failed, the fallback gives the same default.
    m_includesBetas = UpdatePreferences::flag(Feed::betasKey, betasByDefault);
    m_checksAutomatically = m_updater->automaticallyChecks();
    m_canCheck = m_updater->canCheck();
    // The signal's argument is ignored and the updater asked again; an unchanged value emits
    // nothing.
    connect(m_updater.get(), &Updater::canCheckChanged, this, [this] {
        const bool now = m_updater->canCheck();
        if (now != m_canCheck) {
            m_canCheck = now;
            emit canCheckChanged(now);
        }
    });
}

Updates::~Updates() = default;

bool Updates::betasByDefault()
{
    return betasByDefault(QStringLiteral(QUILLBROOK_BETA_UPDATES));
}

bool Updates::installsUpdates() const
{
    // Demo mode counts as installing, so window shots show the update controls.
    return !m_updater || m_updater->canInstall();
}

void Updates::setChecksAutomatically(bool on)
{
    if (!m_updater) {
        if (on != m_checksAutomatically) {
            m_checksAutomatically = on;
            emit checksAutomaticallyChanged(on);
        }
        return;
    }
    showStored(m_updater->setAutomaticallyChecks(on));
}

void Updates::setIncludesBetas(bool on)
{
    if (!m_updater) {
        if (on != m_includesBetas) {
            m_includesBetas = on;
            emit includesBetasChanged(on);
        }
        return;
    }
    showStored(UpdatePreferences::setFlag(Feed::betasKey, on));
}

void Updates::showStored(std::optional<QString> writeError)
{
    // The switches show what is stored, which after a failed write is the old choice.
    const bool automatic = m_updater->automaticallyChecks();
    const bool betas = UpdatePreferences::flag(Feed::betasKey, m_betasByDefault);
    // Built before comparing, so a successful write clears an error left by an earlier failed one.
    const QString error = writeError ? localized("The setting could not be saved: %@", {*writeError}) : QString();
    if (automatic != m_checksAutomatically) {
        m_checksAutomatically = automatic;
        emit checksAutomaticallyChanged(automatic);
    }
    if (betas != m_includesBetas) {
        m_includesBetas = betas;
        emit includesBetasChanged(betas);
    }
    if (error != m_settingsError) {
        m_settingsError = error;
        emit settingsErrorChanged(error);
    }
}

void Updates::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

QString Updates::host() const
{
    // Taken from the build-time base rather than the updater, so demo mode names the host too.
    return QUrl(updateServerBase()).host();
}

} // namespace quillbrook::app
