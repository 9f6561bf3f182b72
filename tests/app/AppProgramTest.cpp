/*
 * Runs the built program as a child process on Qt's offscreen platform inside a private home and
 * checks what it does from the command line: the light and dark window pictures written from
 * -snapshot arguments, their sizes and the lines printed about them, status 1 when a picture
 * cannot be written, and a second start handing over to a running first one. Every run gets a
 * freshly built environment from the fixture. To check the screen choice, one test re-runs this
 * test binary with a three-screen configuration and an environment flag, which lets a disabled
 * test call sharpestScreen and centre directly. A plain test checks how pictureFrom reads the
 * arguments.
 */
#include "support/TemporaryFolder.h"

#include "windowshot/WindowShot.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

namespace quillbrook::app {
namespace {

// The program path is fixed at build time from the binary folder.
const QString program = QStringLiteral(QUILLBROOK_BINARY_DIR "/bin/quillbrook");

// The real program in a private home, with time zone and language pinned as for the README.
class AppProgram : public ::testing::Test {
protected:
    // TZ and LANG are pinned and LC_ALL removed so it cannot override LANG; HOME and each XDG
    // folder get an owner-only folder in the temporary folder, and PATH and XDG_DATA_DIRS point at
    // a path that is never created, so nothing outside is found.
    QProcessEnvironment environment(const QString &platform = "offscreen") const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TZ", "UTC");
        environment.insert("LANG", "en_US.UTF-8");
        environment.remove("LC_ALL");
        environment.insert("QT_QPA_PLATFORM", platform);
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
            const QString path = QString::fromStdString(m_folder.file(name));
            std::filesystem::create_directories(path.toStdString());
            std::filesystem::permissions(path.toStdString(), std::filesystem::perms::owner_all);
            environment.insert(name, path);
        }
        environment.insert("XDG_DATA_DIRS", QString::fromStdString(m_folder.file("none")));
        environment.insert("PATH", QString::fromStdString(m_folder.file("none")));
        return environment;
    }

    struct Run {
        int status;
        QString output;
    };

    // Waits up to two minutes; a crash or kill is reported as status -1, and only standard output
    // is kept.
    Run run(const QStringList &arguments, const QString &platform = "offscreen") const
    {
        QProcess process;
        process.setProcessEnvironment(environment(platform));
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(120'000)) << arguments.join(' ').toStdString();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput())};
    }

    QString file(const char *name) const { return QString::fromStdString(m_folder.file(name)); }

    // Samples every second pixel in both directions; the divisor counts the sampled pixels per
    // axis, e.g. a width of 5 samples x = 0, 2, 4, and (5 + 1) / 2 gives 3.
    static double meanLightness(const QImage &image)
    {
        double sum = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                sum += QColor(image.pixel(x, y)).lightnessF();
        return sum / ((image.height() + 1) / 2 * ((image.width() + 1) / 2));
    }

    support::TemporaryFolder m_folder;
};

TEST_F(AppProgram, WritesEachPictureLightAndDarkAndSaysSo)
{
    struct Case {
        const char *window;
        int width;
        int height; // 0: whatever the content needs
    };
    // ready and blocked are 560 wide with whatever height they need; settings is fixed at 480 ×
    // 760.
    for (const Case &c : {Case{"ready", 560, 0}, Case{"blocked", 560, 0}, Case{"settings", 480, 760}}) {
        const QString light = file((std::string(c.window) + ".png").c_str());
        const QString dark = file((std::string(c.window) + "-dark.png").c_str());
        const Run result = run({"-snapshot", light, "-snapshotWindow", c.window, "-snapshotDark", dark});
        EXPECT_EQ(result.status, 0) << c.window;
        const QImage lightImage(light), darkImage(dark);
        ASSERT_FALSE(lightImage.isNull()) << c.window;
        ASSERT_FALSE(darkImage.isNull()) << c.window;
        EXPECT_EQ(lightImage.width(), c.width) << c.window;
        if (c.height) {
            EXPECT_EQ(lightImage.height(), c.height) << c.window;
        }
        EXPECT_EQ(darkImage.size(), lightImage.size()) << c.window;
        // Sizes are printed in points, and both pictures share one size, so the two output lines
        // differ only in the file name.
        const QString size = QString("%1 × %2 pt").arg(lightImage.width()).arg(lightImage.height());
        EXPECT_EQ(result.output, "window shot: " + light + ", " + size + "\nwindow shot: " + dark + ", " + size + "\n")
            << c.window;
        // Lightness runs from 0 to 1, so the dark picture must average at least 0.3 darker than
        // the light one.
        EXPECT_LT(meanLightness(darkImage) + 0.3, meanLightness(lightImage)) << c.window;
    }
    // The blocked window is shorter: no summary lines, the terminal method's snippet.
    EXPECT_NE(QImage(file("ready.png")).height(), QImage(file("blocked.png")).height());
}

TEST_F(AppProgram, APictureThatIsNotWrittenEndsWithStatusOne)
{
    // The folder "missing" does not exist, so the write fails and the program reports it and ends
    // with 1.
    const Run result = run({"-snapshot", file("missing/a.png"), "-snapshotWindow", "ready"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.startsWith("window shot not written (cannot write the file?): window "))
        << result.output.toStdString();
}

TEST_F(AppProgram, AWindowNameInOtherCaseStartsTheNormalApp)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    // "Ready" is not an exact window name, so no picture mode applies and the normal app starts.
    process.start(program, {"-snapshot", file("a.png"), "-snapshotWindow", "Ready"});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_FALSE(process.waitForFinished(3000)); // the setup app keeps running
    EXPECT_FALSE(QFile::exists(file("a.png")));
    process.kill();
    process.waitForFinished();
}

TEST_F(AppProgram, ASecondStartOfTheAppHandsOverToTheFirstAndEnds)
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    // The first instance's socket in its runtime folder; polling waits up to 400 × 50 ms, 20
    // seconds, using waitForFinished as a sleep.
    const QString socket = file("XDG_RUNTIME_DIR") + "/io.corvantis.quillbrook.app";
    for (int tries = 0; tries < 400 && !QFile::exists(socket); ++tries)
        first.waitForFinished(50);
    ASSERT_TRUE(QFile::exists(socket));

    // The second start exits 0 while the first is still running a second later, so it handed over
    // instead of replacing the first.
    const Run second = run({});
    EXPECT_EQ(second.status, 0);
    EXPECT_FALSE(first.waitForFinished(1000)); // the first instance goes on
    first.kill();
    first.waitForFinished();
}

TEST_F(AppProgram, ThePictureIsTakenOnTheSharpestScreen)
{
    // Screens two and three tie at two pixels per point; the test expects the first of them.
    std::ofstream(m_folder.file("screens.json")) << R"({"screens": [
        {"name": "one", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "dpr": 1},
        {"name": "two", "x": 1280, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "dpr": 2},
        {"name": "three", "x": 2720, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "dpr": 2}]})";
    const QString platform = "offscreen:configfile=" + file("screens.json");
    const Run result = run({"-snapshot", file("sharp.png"), "-snapshotWindow", "settings"}, platform);
    EXPECT_EQ(result.status, 0);
    // 480 points at two pixels each give 960 pixels; the printed size stays in points.
    EXPECT_EQ(QImage(file("sharp.png")).width(), 960); // 480 points at 2 pixels each
    EXPECT_TRUE(result.output.startsWith("window shot: " + file("sharp.png") + ", 480 × 760 pt"))
        << result.output.toStdString();

    // Which of the two: this test program itself on the same screens.
    QProcess probe;
    // The same environment plus the probe flag, so the disabled test below sees the same three
    // screens.
    QProcessEnvironment environment = this->environment(platform);
    environment.insert("QUILLBROOK_SCREEN_PROBE", "1");
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=WindowShotScreens.DISABLED_CentresOnTheFirstSharpestScreen",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(probe.waitForFinished(60'000));
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[       OK ] WindowShotScreens.DISABLED_CentresOnTheFirstSharpestScreen"))
        << output.toStdString();
}

// Runs only inside the probe above, on its three screens.
TEST(WindowShotScreens, DISABLED_CentresOnTheFirstSharpestScreen)
{
    // Outside the probe there are not three screens, so the test skips itself.
    if (qEnvironmentVariableIsEmpty("QUILLBROOK_SCREEN_PROBE"))
        GTEST_SKIP();
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 3);
    // screens[1] is "two", the first of the two screens with two pixels per point.
    EXPECT_EQ(WindowShot::sharpestScreen(), screens[1]);
    QWidget window;
    window.resize(400, 300);
    window.show();
    WindowShot::centre(&window);
    EXPECT_EQ(window.frameGeometry().center(), screens[1]->availableGeometry().center());
}

TEST(WindowShot, PictureNeedsASnapshotPathAndAnExactWindowName)
{
    using Picture = WindowShot::Picture;
    struct Case {
        std::map<std::string, std::string> arguments;
        std::optional<Picture> picture;
    };
    // Only exact lowercase window names with a snapshot path give a picture; a wrong case or a
    // missing key gives none.
    for (const Case &c : {Case{{{"snapshot", "/a.png"}, {"snapshotWindow", "ready"}}, Picture::ready},
                          Case{{{"snapshot", "/a.png"}, {"snapshotWindow", "blocked"}}, Picture::blocked},
                          Case{{{"snapshot", "/a.png"}, {"snapshotWindow", "settings"}}, Picture::settings},
                          Case{{{"snapshot", "/a.png"}, {"snapshotWindow", "Ready"}}, std::nullopt},
                          Case{{{"snapshot", "/a.png"}}, std::nullopt},
                          Case{{{"snapshotWindow", "ready"}}, std::nullopt}})
        EXPECT_EQ(WindowShot::pictureFrom(c.arguments), c.picture);
}

} // namespace
} // namespace quillbrook::app
