// quillbrook: the setup app, and the background agent (--agent), its registration
// (--register-agent) and the window shots, picked once from the raw arguments.

#include "agent/QuillbrookAgent.h"
#include "clients/ClientInstaller.h"
#include "look/Look.h"
#include "model/SetupModel.h"
#include "platform/AgentService.h"
#include "platform/Preferences.h"
#include "platform/SecretService.h"
#include "startup/AgentRegistration.h"
#include "startup/AppCommandLine.h"
#include "startup/PlatformStart.h"
#include "startup/SingleInstance.h"
#include "startup/StartupMode.h"
#include "texts/LocalizedText.h"
#include "updates/Updates.h"
#include "windows/QuillbrookApp.h"
#include "windows/SettingsWindow.h"
#include "windowshot/WindowShot.h"
#include "windowshot/WindowShotApp.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <optional>
#include <string>
#include <vector>

using namespace quillbrook;

int main(int argc, char **argv)
{
    std::vector<std::string> arguments;
    for (int index = 0; index < argc && argv[index]; ++index)
        arguments.emplace_back(argv[index]);
    if (arguments.empty()) // a starter may pass no argument zero
        arguments.emplace_back("quillbrook");
    if (const auto answer = app::appCommandLine().answer(arguments))
        platform::CommandLine::finish(*answer);
    // Before any thread: the keyring's bus for a process started without its address.
    platform::adoptSessionBus();
    // Before QApplication takes its own options out of argv.
    platform::Preferences::setArguments(argc, argv);

    switch (app::startupMode(arguments, platform::Preferences::arguments())) {
    case app::StartupMode::agent: {
        // Nothing of the app: no display, no model, no window. Every session runs on a thread
        // of its own, and glibc would give each its own malloc arena, kept at its peak after the
        // session: two arenas bound the agent's memory at no measurable cost in speed.
        mallopt(M_ARENA_MAX, 2);
        agent::QuillbrookAgent agent;
        agent.run();
    }
    case app::StartupMode::registerAgent: {
        platform::AgentService service;
        const bool force = std::find(arguments.begin(), arguments.end(), "--force") != arguments.end();
        std::exit(app::registerAgent(service, force));
    }
    case app::StartupMode::windowShot:
    case app::StartupMode::setupApp:
        break;
    }

    // Qt would abort without a display, with a hint to reinstall the application.
    const auto environment = [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    if (!app::hasDisplay(arguments, environment)) {
        std::fwrite(app::noDisplayLine.data(), 1, app::noDisplayLine.size(), stderr);
        return 1;
    }

    // A display that is there but cannot be reached (no X server at DISPLAY, no Wayland plugin, a
    // Wayland socket where no compositor answers) gets one line and exit status 1 as well.
    std::optional<QApplication> application;
    app::createApplicationOrExit([&] { application.emplace(argc, argv); }, arguments, environment);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvantis.quillbrook"));
    if (const auto icon = app::appIconPNG()) {
        QPixmap picture;
        picture.loadFromData(*icon, "PNG");
        QApplication::setWindowIcon(QIcon(picture));
    }

    if (const auto picture = app::WindowShot::picture()) {
        // The same pictures on every machine: one font, no desktop settings.
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        app::WindowShotApp shots(*picture);
        return shots.run();
    }

    app::SingleInstance instance;
    switch (instance.claim()) {
    case app::SingleInstance::Claim::first:
        break;
    case app::SingleInstance::Claim::raisedOther:
        return 0;
    case app::SingleInstance::Claim::otherSilent:
        std::fputs((app::localized("Quillbrook is already running but does not answer.") + '\n').toUtf8().constData(),
                   stderr);
        return 1;
    }
    app::Look::apply(*application, app::Look::systemPrefersDark());
    app::SetupModel model;
    app::Updates updates(false);
    // The setup window sets up and polls the agent while it is shown.
    app::QuillbrookApp quillbrook(model, updates);
    QObject::connect(&instance, &app::SingleInstance::raiseRequested, &quillbrook, &app::QuillbrookApp::raise);
    quillbrook.show();
    const int status = application->exec();
    // The window is gone: a start from now on is the app, while this process still ends (the model's
    // database work stops as it goes).
    instance.release();
    return status;
}
