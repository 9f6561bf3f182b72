// quillbrook: the setup app, and the background agent (--agent), its registration
// (--register-agent) and the window shots, picked once from the raw arguments.

#include "model/SetupModel.h"
#include "platform/AgentService.h"
#include "platform/Preferences.h"
#include "server/QuillbrookAgent.h"
#include "startup/AgentRegistration.h"
#include "startup/StartupMode.h"

#include <QApplication>

#include <cstdlib>
#include <string>
#include <vector>

using namespace quillbrook;

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    // Before QApplication takes its own options out of argv.
    platform::Preferences::setArguments(argc, argv);

    switch (app::startupMode(arguments, platform::Preferences::arguments())) {
    case app::StartupMode::agent: {
        // Nothing of the app: no display, no model, no window.
        QuillbrookAgent agent;
        agent.run();
    }
    case app::StartupMode::registerAgent: {
        platform::AgentService service;
        std::exit(app::registerAgent(service));
    }
    case app::StartupMode::windowShot:
    case app::StartupMode::setupApp:
        break;
    }

    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvantis.quillbrook"));
    app::SetupModel model;
    model.setUpAgent([&model] { model.pollAgent(); });
    return application.exec();
}
