#include "look/Look.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

// The desktop portal's settings interface, answering "color-scheme" with a fixed value, as the
// portal does: a variant inside a variant.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortalSettings(uint scheme) : m_scheme(scheme) {}

public slots:
    QDBusVariant Read(const QString &space, const QString &key)
    {
        if (space == "org.freedesktop.appearance" && key == "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
    }

private:
    uint m_scheme;
};

TEST(Look, DarkPaletteIsDarkerThanLight)
{
    EXPECT_TRUE(Look::isDark(Look::darkPalette()));
    EXPECT_FALSE(Look::isDark(Look::lightPalette()));
}

TEST(Look, FollowsThePortalsColourScheme)
{
    const QString dbus = QStandardPaths::findExecutable("dbus-run-session");
    if (dbus.isEmpty())
        GTEST_SKIP() << "no dbus-run-session";
    for (const char *scheme : {"1", "2"}) {
        // A bus of its own: the probe below serves a portal on it and asks it.
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLBROOK_PORTAL_PROBE", scheme);
        probe.setProcessEnvironment(environment);
        probe.start(dbus, {"--", QCoreApplication::applicationFilePath(),
                           "--gtest_filter=Look.DISABLED_PortalProbe", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(probe.waitForFinished(60'000));
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());
        EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[       OK ] Look.DISABLED_PortalProbe")) << output.toStdString();
    }
}

// Runs only inside the probe above, on its private bus.
TEST(Look, DISABLED_PortalProbe)
{
    const QByteArray scheme = qgetenv("QUILLBROOK_PORTAL_PROBE");
    if (scheme.isEmpty())
        GTEST_SKIP();
    QThread thread;
    thread.start();
    FakePortalSettings portal(scheme.toUInt());
    portal.moveToThread(&thread);
    // The portal answers on its own connection and thread while this one waits for the answer.
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService("org.freedesktop.portal.Desktop"));
    EXPECT_EQ(Look::systemPrefersDark(), scheme == "1");
    connection.unregisterService("org.freedesktop.portal.Desktop");
    EXPECT_FALSE(Look::systemPrefersDark()); // no portal: light
    connection.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus("fake-portal");
    portal.moveToThread(QThread::currentThread());
    thread.quit();
    thread.wait();
}

} // namespace
} // namespace quillbrook::app

#include "LookTest.moc"
