#include "startup/PlatformStart.h"

#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace quillbrook::app {

namespace {

// A message Qt gave while the application was being created, with its context kept as text.
struct HeldMessage {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

std::mutex heldMutex;
std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;
std::string failureLine;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt's last word when no platform plugin could be initialized; it aborts right after.
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::size_t written = 0;
        while (written < failureLine.size()) {
            const ssize_t done = write(STDERR_FILENO, failureLine.data() + written, failureLine.size() - written);
            if (done <= 0)
                break;
            written += static_cast<std::size_t>(done);
        }
        _exit(1);
    }
    std::lock_guard lock(heldMutex);
    if (type == QtFatalMsg) {
        // Any other fatal error is Qt's to tell, after what led up to it.
        for (const HeldMessage &message : held) {
            const QMessageLogContext kept(message.file.c_str(), message.line, message.function.c_str(),
                                          message.category.c_str());
            previousHandler(message.type, kept, message.text);
        }
        held.clear();
        previousHandler(type, context, text);
        return;
    }
    held.push_back(HeldMessage{type, context.file ? context.file : "", context.line,
                               context.function ? context.function : "", context.category ? context.category : "",
                               text});
}

// A variable's value as one line of text: control characters would break it.
std::string printable(const std::string &value)
{
    std::string text;
    for (const char c : value)
        text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return text;
}

} // namespace

std::string noPlatformLine(const EnvironmentReader &environment, bool waylandPluginInstalled)
{
    std::string variables;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const auto value = environment(name); value && !value->empty())
            variables += (variables.empty() ? "" : ", ") + std::string(name) + "=" + printable(*value);
    }
    std::string line = "quillbrook: needs a graphical session, but cannot connect to it";
    if (!variables.empty())
        line += " (" + variables + ")";
    const auto wayland = environment("WAYLAND_DISPLAY");
    if (wayland && !wayland->empty() && !waylandPluginInstalled)
        line += "; Qt's Wayland plugin is missing: install qt6-wayland";
    return line + "\n";
}

bool waylandPluginInstalled(const EnvironmentReader &environment)
{
    // Where Qt looks: its own plugin folder, the folders of QT_PLUGIN_PATH, and
    // QT_QPA_PLATFORM_PLUGIN_PATH itself.
    std::vector<std::filesystem::path> folders = {
        std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms"};
    if (const auto paths = environment("QT_PLUGIN_PATH")) {
        std::size_t start = 0;
        while (start <= paths->size()) {
            const std::size_t end = std::min(paths->find(':', start), paths->size());
            if (end > start)
                folders.push_back(std::filesystem::path(paths->substr(start, end - start)) / "platforms");
            start = end + 1;
        }
    }
    if (const auto path = environment("QT_QPA_PLATFORM_PLUGIN_PATH"); path && !path->empty())
        folders.emplace_back(*path);
    for (const auto &folder : folders) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->path().filename().string().starts_with("libqwayland"))
                return true;
        }
    }
    return false;
}

void createApplicationOrExit(const std::function<void()> &create, const EnvironmentReader &environment)
{
    failureLine = noPlatformLine(environment, waylandPluginInstalled(environment));
    previousHandler = qInstallMessageHandler(holdMessage);
    create();
    qInstallMessageHandler(previousHandler);
    // The platform started: what Qt said meanwhile goes where it would have gone.
    std::vector<HeldMessage> messages;
    {
        std::lock_guard lock(heldMutex);
        messages.swap(held);
    }
    for (const HeldMessage &message : messages) {
        const QMessageLogContext kept(message.file.c_str(), message.line, message.function.c_str(),
                                      message.category.c_str());
        previousHandler(message.type, kept, message.text);
    }
}

} // namespace quillbrook::app
