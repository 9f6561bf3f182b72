#include "platform/Preferences.h"

#include "platform/AtomicFile.h"
#include "platform/Environment.h"
#include "platform/FileDescriptor.h"
#include "platform/JsonText.h"
#include "platform/PreferencesFileError.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

std::mutex argumentsMutex;
std::map<std::string, std::string> argumentDomain;

// Read-modify-write of the file within this process goes one at a time, so
// two threads that set different keys do not lose each other's change.
std::mutex writeMutex;

// The launch argument's text under `key`, as a JSON string.
std::optional<nlohmann::json> argumentValue(std::string_view key)
{
    std::lock_guard lock(argumentsMutex);
    if (auto found = argumentDomain.find(std::string(key)); found != argumentDomain.end())
        return nlohmann::json(found->second);
    return std::nullopt;
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// The file's object; nothing when there is no file. Throws PreferencesFileError for a file that is
// there but is not a JSON object in a regular file of at most maxFileSize bytes.
std::optional<nlohmann::json> readObject(const std::filesystem::path &path)
{
    // Without blocking: a FIFO put in the file's place would otherwise hold every reader until
    // somebody writes to it.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw PreferencesFileError(path, "it cannot be read: " + errorText(errno));
    }
    struct stat status{};
    if (fstat(file.get(), &status) != 0)
        throw PreferencesFileError(path, "it cannot be read: " + errorText(errno));
    if (S_ISDIR(status.st_mode))
        throw PreferencesFileError(path, "it is a folder, not a file");
    if (!S_ISREG(status.st_mode))
        throw PreferencesFileError(path, "it is not a regular file");
    const std::string tooLarge = "it is larger than " + std::to_string(Preferences::maxFileSize / 1024 / 1024) + " MiB";
    if (static_cast<std::uint64_t>(status.st_size) > Preferences::maxFileSize)
        throw PreferencesFileError(path, tooLarge);

    std::string contents;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw PreferencesFileError(path, "it cannot be read: " + errorText(errno));
        if (got == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(got));
        // It may have grown since it was measured.
        if (contents.size() > Preferences::maxFileSize)
            throw PreferencesFileError(path, tooLarge);
    }
    if (contents.empty())
        throw PreferencesFileError(path, "it is empty");
    std::string problem;
    if (auto object = parseJsonObject(contents, maxJsonDepth, &problem))
        return object;
    throw PreferencesFileError(path, "it is not valid JSON (" + problem + ")");
}

// "a string", "an array", "null": the kind of JSON value the user wrote.
std::string kindOf(const nlohmann::json &value)
{
    if (value.is_null())
        return "null";
    const std::string name = value.type_name();
    return (name.front() == 'a' || name.front() == 'o' ? "an " : "a ") + name;
}

// Nothing when `value` is of `kind`, else what is wrong with it.
std::optional<std::string> kindProblem(const std::string &key, const nlohmann::json &value, Preferences::Kind kind)
{
    const std::string name = "\"" + key + "\"";
    switch (kind) {
    case Preferences::Kind::boolean:
        if (!value.is_boolean())
            return name + " must be true or false, but it is " + kindOf(value);
        break;
    case Preferences::Kind::texts:
        if (!value.is_array())
            return name + " must be a list of texts, but it is " + kindOf(value);
        for (const auto &element : value) {
            if (!element.is_string())
                return name + " must be a list of texts, but it holds " + kindOf(element);
        }
        break;
    }
    return std::nullopt;
}

} // namespace

Preferences::Preferences(std::string domain, KnownKeys known) : m_domain(std::move(domain)), m_known(std::move(known))
{
}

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
        if (auto argument = argumentValue(key))
            return argument;
        if (auto object = readObject(filePath()); object) {
            if (auto found = object->find(key); found != object->end())
                return std::move(*found);
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<nlohmann::json> Preferences::checkedValue(std::string_view key) const
{
    if (auto argument = argumentValue(key))
        return argument;
    auto object = usableObject(filePath());
    if (!object)
        return std::nullopt;
    const auto found = object->find(key);
    if (found == object->end())
        return std::nullopt;
    return std::move(*found);
}

nlohmann::json Preferences::checkedValues() const
{
    nlohmann::json values = usableObject(filePath()).value_or(nlohmann::json::object());
    std::lock_guard lock(argumentsMutex);
    for (const auto &[key, text] : argumentDomain)
        values[key] = text;
    return values;
}

std::optional<nlohmann::json> Preferences::usableObject(const std::filesystem::path &path) const
{
    auto object = readObject(path);
    if (!object)
        return std::nullopt;
    for (const auto &[key, kind] : m_known) {
        if (const auto found = object->find(key); found != object->end()) {
            if (auto problem = kindProblem(key, *found, kind))
                throw PreferencesFileError(path, *problem);
        }
    }
    return object;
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

    // A file that cannot be used is the user's own text, perhaps a list of accounts typed by hand:
    // it is left as it is rather than replaced by a fresh object. So is one whose known keys hold
    // other kinds of values, which readers could not take and this write would drop.
    nlohmann::json object = usableObject(path).value_or(nlohmann::json::object());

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
