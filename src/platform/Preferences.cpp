#include "platform/Preferences.h"

#include "platform/AtomicFile.h"
#include "platform/Environment.h"
#include "platform/FileDescriptor.h"
#include "platform/JsonText.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

// A preferences file is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t maxFileSize = 16 * 1024 * 1024;

std::mutex argumentsMutex;
std::map<std::string, std::string> argumentDomain;

// Read-modify-write of the file within this process goes one at a time, so
// two threads that set different keys do not lose each other's change.
std::mutex writeMutex;

std::system_error failure(int error, const std::string &what)
{
    return std::system_error(error, std::generic_category(), what);
}

enum class ReadOutcome { read, missing };

// Reads the whole file. Throws std::system_error for anything but a missing file.
ReadOutcome readFile(const std::filesystem::path &path, std::string &contents)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadOutcome::missing;
        throw failure(errno, "Reading " + path.string() + " failed");
    }
    contents.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(errno, "Reading " + path.string() + " failed");
        if (got == 0)
            return ReadOutcome::read;
        contents.append(buffer, static_cast<std::size_t>(got));
        if (contents.size() > maxFileSize)
            throw failure(EFBIG, "Reading " + path.string() + " failed");
    }
}

// The file's object; an unreadable file or one that holds no JSON object reads
// as empty.
nlohmann::json readObject(const std::filesystem::path &path) noexcept
{
    try {
        std::string contents;
        if (readFile(path, contents) == ReadOutcome::missing)
            return nlohmann::json::object();
        if (auto object = parseJsonObject(contents))
            return std::move(*object);
    } catch (...) {
    }
    return nlohmann::json::object();
}

} // namespace

Preferences::Preferences(std::string domain) : m_domain(std::move(domain)) {}

std::filesystem::path Preferences::filePath() const
{
    std::filesystem::path folder;
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        folder = config;
    else
        folder = std::filesystem::path(homeDirectory()) / ".config";
    return folder / (m_domain + ".json");
}

std::optional<nlohmann::json> Preferences::value(std::string_view key) const
{
    try {
        {
            std::lock_guard lock(argumentsMutex);
            if (auto found = argumentDomain.find(std::string(key)); found != argumentDomain.end())
                return nlohmann::json(found->second);
        }
        nlohmann::json object = readObject(filePath());
        if (auto found = object.find(key); found != object.end())
            return std::move(*found);
    } catch (...) {
    }
    return std::nullopt;
}

void Preferences::setValue(std::string_view key, const nlohmann::json &value) const
{
    update({{std::string(key), value}});
}

void Preferences::setValues(const std::vector<std::pair<std::string, nlohmann::json>> &values) const
{
    std::vector<std::pair<std::string, std::optional<nlohmann::json>>> changes;
    for (const auto &[key, value] : values)
        changes.emplace_back(key, value);
    update(changes);
}

void Preferences::removeValue(std::string_view key) const
{
    update({{std::string(key), std::nullopt}});
}

void Preferences::update(const std::vector<std::pair<std::string, std::optional<nlohmann::json>>> &changes) const
{
    std::lock_guard lock(writeMutex);
    const std::filesystem::path path = filePath();

    // A file that cannot be read is left alone rather than overwritten with a
    // fresh object; one that holds no JSON object has nothing to keep.
    std::string contents;
    nlohmann::json object = nlohmann::json::object();
    if (readFile(path, contents) == ReadOutcome::read) {
        if (auto existing = parseJsonObject(contents))
            object = std::move(*existing);
    }

    for (const auto &[key, value] : changes) {
        if (value)
            object[key] = *value;
        else
            object.erase(key);
    }

    replaceFileAtomically(path, object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void Preferences::setArguments(const std::vector<std::string> &arguments)
{
    std::map<std::string, std::string> domain;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string &argument = arguments[index];
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        if (index + 1 >= arguments.size())
            break;
        domain[argument.substr(1)] = arguments[index + 1];
        ++index;
    }
    std::lock_guard lock(argumentsMutex);
    argumentDomain = std::move(domain);
}

void Preferences::setArguments(int argc, const char *const *argv)
{
    std::vector<std::string> arguments;
    for (int index = 0; index < argc && argv[index]; ++index)
        arguments.emplace_back(argv[index]);
    setArguments(arguments);
}

std::map<std::string, std::string> Preferences::arguments()
{
    std::lock_guard lock(argumentsMutex);
    return argumentDomain;
}

} // namespace quillbrook::platform
