// quillbrook: the setup app, and the background agent (--agent), its registration
// (--register-agent) and the window shots, picked once from the raw arguments.

#include "agent/QuillbrookAgent.h"
#include "model/SetupModel.h"
#include "platform/AgentService.h"
#include "platform/Preferences.h"
#include "platform/SecretService.h"
#include "startup/AgentRegistration.h"
#include "startup/StartupMode.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

using namespace quillbrook;

int main(int argc, char **argv)
{
    // Before any thread: the keyring's bus for a process started without its address.
    platform::adoptSessionBus();
    const std::vector<std::string> arguments(argv, argv + argc);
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
        std::exit(app::registerAgent(service));
    }
    case app::StartupMode::windowShot:
        // Window shots need the windows; a picture that cannot be written is a failure.
        std::fputs("quillbrook: window shots are not available in this build\n", stderr);
        return 1;
    case app::StartupMode::setupApp:
        break;
    }

    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvantis.quillbrook"));
    app::SetupModel model;
    model.setUpAgent([&model] { model.pollAgent(); });
    return application.exec();
}
