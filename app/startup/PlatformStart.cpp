#include "startup/PlatformStart.h"

#include "startup/WaylandProbe.h"

#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace quillbrook::app {

namespace {

// A message Qt gave while the application was being created, with its context kept as text, and
// how much the libraries below Qt had written to standard error by then.
struct HeldMessage {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
    off_t written;
};

std::mutex heldMutex;
std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;
std::string failureLine;

// While the platform starts, standard error goes to a file in memory: the libraries a platform
// plugin loads write there directly (the Wayland client library's "error: XDG_RUNTIME_DIR is
// invalid or not set in the environment.", the X libraries' complaints), past Qt's message handler.
// -1 when nothing is held.
int heldError = -1;
int realError = -1;

void writeAll(int descriptor, const char *data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t done = write(descriptor, data + written, size - written);
        if (done <= 0)
            break;
        written += static_cast<std::size_t>(done);
    }
}

void holdStandardError()
{
    std::fflush(stderr);
    heldError = memfd_create("quillbrook-start", MFD_CLOEXEC);
    realError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (heldError >= 0 && realError >= 0 && dup2(heldError, STDERR_FILENO) >= 0)
        return;
    // Not held: everything goes where it always went.
    for (int *descriptor : {&heldError, &realError}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}

off_t heldSoFar()
{
    return heldError >= 0 ? lseek(heldError, 0, SEEK_CUR) : 0;
}

// Gives standard error back and passes on, in the order they came, what the libraries wrote and
// what Qt said meanwhile. Called with heldMutex locked.
void releaseHeld()
{
    std::vector<char> bytes;
    if (heldError >= 0) {
        std::fflush(stderr);
        dup2(realError, STDERR_FILENO);
        close(realError);
        const off_t size = lseek(heldError, 0, SEEK_END);
        bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        if (pread(heldError, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            bytes.clear();
        close(heldError);
        heldError = realError = -1;
    }
    std::size_t passed = 0;
    const auto passUpTo = [&](std::size_t end) {
        end = std::min(end, bytes.size());
        if (end > passed)
            writeAll(STDERR_FILENO, bytes.data() + passed, end - passed);
        passed = std::max(passed, end);
    };
    for (const HeldMessage &message : held) {
        passUpTo(static_cast<std::size_t>(std::max<off_t>(message.written, 0)));
        const QMessageLogContext kept(message.file.c_str(), message.line, message.function.c_str(),
                                      message.category.c_str());
        previousHandler(message.type, kept, message.text);
    }
    passUpTo(bytes.size());
    held.clear();
}

// Once set, Qt's messages go straight on: what was held has been passed on early.
bool passingOn = false;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt's last word when no platform plugin could be initialized; it aborts right after. What
    // the libraries wrote on the way stays held: the one line says what the user needs.
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        writeAll(realError >= 0 ? realError : STDERR_FILENO, failureLine.data(), failureLine.size());
        _exit(1);
    }
    std::lock_guard lock(heldMutex);
    // Any other fatal error is Qt's to tell, after what led up to it; so is the Wayland plugin's
    // word that its connection broke or failed, after which it ends the process itself (_exit),
    // where nothing held would be passed on any more.
    const bool lastWord = type == QtFatalMsg || text.startsWith(QLatin1String("The Wayland connection "));
    if (lastWord || passingOn) {
        releaseHeld();
        passingOn = true;
        previousHandler(type, context, text);
        return;
    }
    held.push_back(HeldMessage{type, context.file ? context.file : "", context.line,
                               context.function ? context.function : "", context.category ? context.category : "",
                               text, heldSoFar()});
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
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"}) {
        if (const auto value = environment(name); value && !value->empty())
            variables += (variables.empty() ? "" : ", ") + std::string(name) + "=" + printable(*value);
    }
    std::string line = "quillbrook: needs a graphical session, but cannot connect to it";
    if (!variables.empty())
        line += " (" + variables + ")";
    const auto wayland = environment("WAYLAND_DISPLAY");
    if (!waylandPluginInstalled && ((wayland && !wayland->empty()) || waylandDisplayPresent(environment)))
        line += "; Qt's Wayland plugin is missing: install qt6-wayland";
    return line + "\n";
}

std::string noCompositorLine(const EnvironmentReader &environment, const std::optional<std::string> &socket)
{
    std::string line = noPlatformLine(environment, true);
    line.pop_back();
    if (!socket)
        return line + "; no Wayland compositor answers on the connection handed over in WAYLAND_SOCKET\n";
    return line + "; no Wayland compositor answers at " + printable(*socket) + "\n";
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

void createApplicationOrExit(const std::function<void()> &create, const std::vector<std::string> &arguments,
                             const EnvironmentReader &environment)
{
    const bool waylandPlugin = waylandPluginInstalled(environment);
    if (qtConnectsToWayland(arguments, environment, waylandPlugin)) {
        // A compositor answers its first round trip in milliseconds.
        constexpr std::chrono::seconds waylandAnswers{5};
        const auto handed = handedOverConnection(environment);
        const auto socket = waylandSocketPath(environment);
        const WaylandAnswer answer = handed ? askWaylandConnection(*handed, waylandAnswers)
            : socket                        ? askWaylandDisplay(*socket, waylandAnswers)
                                            : WaylandAnswer::nothing;
        if (answer == WaylandAnswer::notCompositor) {
            const std::string line = noCompositorLine(environment, handed ? std::nullopt : socket);
            std::fflush(stderr);
            writeAll(STDERR_FILENO, line.data(), line.size());
            std::exit(1);
        }
    }
    failureLine = noPlatformLine(environment, waylandPlugin);
    holdStandardError();
    passingOn = false;
    previousHandler = qInstallMessageHandler(holdMessage);
    create();
    qInstallMessageHandler(previousHandler);
    // The platform started: what was said meanwhile goes where it would have gone.
    std::lock_guard lock(heldMutex);
    releaseHeld();
}

} // namespace quillbrook::app
