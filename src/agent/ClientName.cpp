#include "agent/ClientName.h"

#include "platform/DesktopEntries.h"
#include "platform/ProcessTable.h"
#include "platform/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace quillbrook::agent {

namespace {

namespace fs = std::filesystem;

std::string lastComponent(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "@google/gemini-cli" → "gemini-cli".
std::string unscoped(const std::string &package)
{
    return package.starts_with('@') ? lastComponent(package) : package;
}

enum class Interpreter { none, node, bun, deno, python };

Interpreter interpreterOf(const std::string &program)
{
    static const std::regex python("(python|pypy)[0-9.]*");
    const std::string name = lastComponent(program);
    if (name == "node" || name == "nodejs")
        return Interpreter::node;
    if (name == "bun")
        return Interpreter::bun;
    if (name == "deno")
        return Interpreter::deno;
    if (std::regex_match(name, python))
        return Interpreter::python;
    return Interpreter::none;
}

// Options of the interpreters that take the next argument as their value.
bool takesValue(Interpreter interpreter, const std::string &option)
{
    switch (interpreter) {
    case Interpreter::node:
        return option == "-r" || option == "--require" || option == "--import" || option == "--loader" ||
               option == "--experimental-loader" || option == "-C" || option == "--conditions" ||
               option == "--title" || option == "--inspect-port";
    case Interpreter::python:
        return option == "-X" || option == "-W" || option == "-Q";
    case Interpreter::bun:
    case Interpreter::deno:
        return option == "--config" || option == "-c" || option == "--cwd";
    case Interpreter::none:
        break;
    }
    return false;
}

// An app's entry, reduced to what recognises its processes.
struct AppEntry {
    std::string name;
    std::optional<std::string> program; // the Exec= program, links resolved
    std::string flatpak;                // the Flatpak app id it runs
};

class Naming {
public:
    explicit Naming(const ProcessWorld &world) : m_world(world) {}

    std::string name(pid_t parent)
    {
        const auto path = platform::executablePath(parent, m_world.processFolder);
        if (!path)
            return "pid " + std::to_string(parent);
        // An interpreter is named by the program it runs, before any app.
        if (auto program = interpretedProgram(parent, *path))
            return *program;
        if (auto app = appOf(parent)) {
            // Helpers of an app run as its children: the outermost process of the app names it.
            pid_t current = parent;
            for (;;) {
                const auto status = platform::processStatus(current, m_world.processFolder);
                if (!status || status->parent <= 1)
                    break;
                auto outer = appOf(status->parent);
                if (!outer)
                    break;
                app = std::move(outer);
                current = status->parent;
            }
            return *app;
        }

        const std::string baseName = programName(parent, *path);
        pid_t current = parent;
        for (;;) {
            const auto status = platform::processStatus(current, m_world.processFolder);
            if (!status || status->parent == 0 || status->parent == 1)
                break;
            if (const auto app = appOf(status->parent))
                return baseName + " (" + *app + ")";
            current = status->parent;
        }
        return baseName;
    }

private:
    // `path` as a file of the world.
    fs::path file(const std::string &path) const { return fs::path(m_world.rootFolder + path); }

    // The real path of `path` as the processes see it (links resolved); nothing when it does not
    // exist.
    std::optional<std::string> resolved(const std::string &path) const
    {
        std::error_code error;
        const fs::path real = fs::canonical(file(path), error);
        if (error)
            return std::nullopt;
        if (m_world.rootFolder.empty())
            return real.string();
        const fs::path root = fs::canonical(m_world.rootFolder, error);
        if (error)
            return std::nullopt;
        const fs::path inside = real.lexically_relative(root);
        if (inside.empty() || inside.begin()->string() == "..")
            return std::nullopt;
        return "/" + inside.string();
    }

    // Where a program named without a folder is found on the search path.
    std::optional<std::string> onSearchPath(const std::string &program) const
    {
        std::string searchPath = m_world.searchPath;
        if (searchPath.empty()) {
            const char *path = std::getenv("PATH");
            searchPath = path ? path : "/usr/local/bin:/usr/bin:/bin";
        }
        std::stringstream folders(searchPath);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            if (!folder.starts_with('/'))
                continue;
            std::error_code error;
            if (fs::is_regular_file(file(folder + "/" + program), error))
                return folder + "/" + program;
        }
        return std::nullopt;
    }

    AppEntry appEntry(const platform::DesktopEntry &entry) const
    {
        AppEntry app{entry.name, std::nullopt, entry.flatpak};
        const auto words = platform::splitExec(entry.exec);
        if (!words)
            return app;
        std::size_t index = 0;
        // "env NAME=value … program": the program is the first word that sets nothing.
        if (index < words->size() && lastComponent((*words)[index]) == "env") {
            ++index;
            while (index < words->size() &&
                   ((*words)[index].find('=') != std::string::npos || (*words)[index].starts_with('-')))
                ++index;
        }
        if (index >= words->size())
            return app;
        const std::string &program = (*words)[index];
        if (lastComponent(program) == "flatpak") {
            // "flatpak run [options] APP-ID …"
            bool run = false;
            for (std::size_t word = index + 1; word < words->size() && app.flatpak.empty(); ++word) {
                if ((*words)[word] == "run")
                    run = true;
                else if (run && !(*words)[word].starts_with('-'))
                    app.flatpak = (*words)[word];
            }
            return app;
        }
        const auto path = program.find('/') == std::string::npos ? onSearchPath(program) : program;
        if (path)
            app.program = resolved(*path);
        return app;
    }

    const std::vector<AppEntry> &apps()
    {
        if (!m_apps) {
            m_apps.emplace();
            const auto folders =
                m_world.applicationFolders.empty() ? platform::applicationFolders() : m_world.applicationFolders;
            auto entries = platform::installedApplications(folders);
            // A program's entry in the app list names it rather than its link handler's.
            std::stable_partition(entries.begin(), entries.end(),
                                  [](const platform::DesktopEntry &entry) { return !entry.noDisplay; });
            for (const auto &entry : entries)
                m_apps->push_back(appEntry(entry));
        }
        return *m_apps;
    }

    // The app that process `pid` is part of: the entry that starts its program, the AppImage or
    // the Flatpak app it runs from, or the ".app" folder in its program's path.
    std::optional<std::string> appOf(pid_t pid)
    {
        const auto path = platform::executablePath(pid, m_world.processFolder);
        if (!path)
            return std::nullopt;
        const auto program = resolved(*path);
        // Every process started from an AppImage or inside a Flatpak sandbox inherits these: only
        // one that runs the app's own files is the app (not a shell in its terminal).
        std::optional<std::string> appImage;
        if (const auto mount = platform::environmentValue(pid, "APPDIR", m_world.processFolder);
            mount && !mount->empty() && path->starts_with(*mount + "/")) {
            if (const auto image = platform::environmentValue(pid, "APPIMAGE", m_world.processFolder))
                appImage = resolved(*image);
        }
        std::optional<std::string> flatpak;
        if (path->starts_with("/app/"))
            flatpak = platform::environmentValue(pid, "FLATPAK_ID", m_world.processFolder);

        // An interpreter's own entry (Debian's "Python (v3.11)") is no app that a process of it
        // belongs to: whatever it runs, it was not started as that app.
        if (interpreterOf(*path) == Interpreter::none) {
            for (const AppEntry &app : apps()) {
                if (flatpak && !app.flatpak.empty() && app.flatpak == *flatpak)
                    return app.name;
                if (app.program &&
                    ((program && *app.program == *program) || (appImage && *app.program == *appImage)))
                    return app.name;
            }
        }
        return appName(*path);
    }

    // The name a user started process `pid` by: the base name of its argument zero, which is
    // the command typed or configured, where the file's own name may be no such word (Claude
    // Code's "claude.exe" from npm, or a file named by its version number from its installer);
    // the file's name where argument zero is no word (a process title with spaces, or none).
    // Without ".exe", which no Linux user types.
    std::string programName(pid_t pid, const std::string &path) const
    {
        std::string name = lastComponent(path);
        if (const auto arguments = platform::commandLine(pid, m_world.processFolder);
            arguments && !arguments->empty()) {
            std::string typed = lastComponent((*arguments)[0]);
            if (typed.starts_with('-')) // a login shell's "-bash"
                typed.erase(0, 1);
            const bool word = !typed.empty() && std::none_of(typed.begin(), typed.end(), [](char c) {
                return static_cast<unsigned char>(c) <= ' ' || c == 0x7F;
            });
            if (word)
                name = std::move(typed);
        }
        constexpr std::string_view windowsSuffix = ".exe";
        if (name.size() > windowsSuffix.size() && name.ends_with(windowsSuffix))
            name.resize(name.size() - windowsSuffix.size());
        return name;
    }

    // The program an interpreter runs, as its user knows it; nothing for another program, for
    // inline code or when the script cannot be found.
    std::optional<std::string> interpretedProgram(pid_t pid, const std::string &path)
    {
        const Interpreter interpreter = interpreterOf(path);
        if (interpreter == Interpreter::none)
            return std::nullopt;
        const auto arguments = platform::commandLine(pid, m_world.processFolder);
        if (!arguments || arguments->empty())
            return std::nullopt;
        // A process title written over the arguments ("claude") no longer names the interpreter.
        if (interpreterOf((*arguments)[0]) == Interpreter::none)
            return (*arguments)[0];

        std::size_t index = 1;
        if ((interpreter == Interpreter::bun || interpreter == Interpreter::deno) && index < arguments->size() &&
            (*arguments)[index] == "run")
            ++index;
        while (index < arguments->size()) {
            const std::string &argument = (*arguments)[index];
            if (argument == "--") {
                ++index;
                break;
            }
            if (argument.size() < 2 || argument[0] != '-')
                break;
            if (interpreter == Interpreter::python && argument == "-m")
                return index + 1 < arguments->size() ? std::optional((*arguments)[index + 1]) : std::nullopt;
            if (argument == "-c" && interpreter == Interpreter::python)
                return std::nullopt;
            if (interpreter == Interpreter::node &&
                (argument == "-e" || argument == "--eval" || argument == "-p" || argument == "--print"))
                return std::nullopt;
            index += takesValue(interpreter, argument) ? 2 : 1;
        }
        if (index >= arguments->size())
            return std::nullopt;

        const std::string &script = (*arguments)[index];
        std::string scriptPath = script;
        if (!script.starts_with('/')) {
            const auto folder = platform::workingFolder(pid, m_world.processFolder);
            if (!folder)
                return std::nullopt;
            scriptPath = *folder + "/" + script;
        }
        const auto real = resolved(scriptPath);
        if (!real)
            return std::nullopt;
        if (interpreter != Interpreter::python) {
            if (auto package = packageName(*real))
                return package;
        }
        return lastComponent(script);
    }

    // What the nearest package.json above `script` calls it: the "bin" name that points at the
    // script, else the package's own name.
    std::optional<std::string> packageName(const std::string &script) const
    {
        for (fs::path folder = fs::path(script).parent_path(); !folder.empty(); folder = folder.parent_path()) {
            std::ifstream input(file((folder / "package.json").string()));
            if (input) {
                const auto package = nlohmann::json::parse(input, nullptr, false);
                if (package.is_object() && package.contains("name") && package["name"].is_string()) {
                    const std::string name = package["name"].get<std::string>();
                    if (const auto bin = package.find("bin"); bin != package.end() && bin->is_object()) {
                        for (const auto &[command, target] : bin->items()) {
                            if (target.is_string() &&
                                resolved((folder / target.get<std::string>()).lexically_normal().string()) == script)
                                return command;
                        }
                    }
                    if (!name.empty())
                        return unscoped(name);
                }
            }
            if (folder == folder.root_path())
                break;
        }
        return std::nullopt;
    }

    const ProcessWorld &m_world;
    std::optional<std::vector<AppEntry>> m_apps;
};

} // namespace

std::optional<std::string> appName(std::string_view path)
{
    constexpr std::string_view suffix = ".app";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.size() >= suffix.size() && component.ends_with(suffix))
            return std::string(component.substr(0, component.size() - suffix.size()));
        start = end + 1;
    }
    return std::nullopt;
}

std::string clientName(pid_t parent, const ProcessWorld &world)
{
    Naming naming(world);
    return naming.name(parent);
}

std::string clientName()
{
    return clientName(getppid());
}

std::string cappedClientName(std::string_view name)
{
    return std::string(platform::utf8Prefix(name, maxClientNameBytes));
}

std::string printableClientName(std::string_view name)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string printable;
    printable.reserve(name.size());
    std::size_t index = 0;
    while (index < name.size()) {
        const auto lead = static_cast<unsigned char>(name[index]);
        std::size_t length = 0;
        char32_t point = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
            smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
            smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
            smallest = 0x10000;
        }
        bool valid = length > 0 && index + length <= name.size();
        for (std::size_t next = 1; valid && next < length; ++next) {
            const auto byte = static_cast<unsigned char>(name[index + next]);
            valid = (byte & 0xC0) == 0x80;
            point = (point << 6) | (byte & 0x3F);
        }
        valid = valid && point >= smallest && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
        if (!valid) {
            printable += replacement;
            ++index;
            continue;
        }
        const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
        // Unicode's bidirectional controls (its Bidi_Control set) reorder what follows them on screen
        // and in a log: "claude\u202Etxt.exe" shows as "claudeexe.txt".
        const bool bidirectional = point == 0x061C || point == 0x200E || point == 0x200F ||
                                   (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
        if (control || bidirectional)
            printable += replacement;
        else
            printable.append(name.substr(index, length));
        index += length;
    }
    return printable;
}

} // namespace quillbrook::agent
