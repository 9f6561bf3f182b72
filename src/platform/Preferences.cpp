#include "platform/Preferences.h"

#include "platform/AtomicFile.h"
#include "platform/Environment.h"
#include "platform/FileDescriptor.h"
#include "platform/JsonObjectText.h"
#include "platform/JsonText.h"
#include "platform/PreferencesChangedError.h"
#include "platform/PreferencesFileError.h"
#include "platform/PreferencesTooLargeError.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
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

// What one read of the file found: its bytes, and its status as the read saw it.
struct FileRead {
    std::string contents;
    struct stat status{};
};

// The file's bytes; nothing when there is no file. Throws PreferencesFileError for a file that is
// there but is no regular file of at most maxFileSize bytes, or cannot be read.
std::optional<FileRead> readFile(const std::filesystem::path &path)
{
    // Without blocking: a FIFO put in the file's place would otherwise hold every reader until
    // somebody writes to it.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw PreferencesFileError(path, "it cannot be read: " + errorText(errno));
    }
    FileRead read;
    if (fstat(file.get(), &read.status) != 0)
        throw PreferencesFileError(path, "it cannot be read: " + errorText(errno));
    if (S_ISDIR(read.status.st_mode))
        throw PreferencesFileError(path, "it is a folder, not a file");
    if (!S_ISREG(read.status.st_mode))
        throw PreferencesFileError(path, "it is not a regular file");
    const std::string tooLarge = "it is larger than " + std::to_string(Preferences::maxFileSize / 1024 / 1024) + " MiB";
    if (static_cast<std::uint64_t>(read.status.st_size) > Preferences::maxFileSize)
        throw PreferencesFileError(path, tooLarge);

    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw PreferencesFileError(path, "it cannot be read: " + errorText(errno));
        if (got == 0)
            break;
        read.contents.append(buffer, static_cast<std::size_t>(got));
        // It may have grown since it was measured.
        if (read.contents.size() > Preferences::maxFileSize)
            throw PreferencesFileError(path, tooLarge);
    }
    return read;
}

// The object the file's bytes hold. Throws PreferencesFileError when they hold none. The reason
// says where the text breaks and how, never what it holds: the file may be a link to any file.
nlohmann::json parseObject(const std::filesystem::path &path, const std::string &contents)
{
    if (contents.empty())
        throw PreferencesFileError(path, "it is empty");
    std::string problem;
    if (auto object = parseJsonObject(contents, maxJsonDepth, &problem))
        return std::move(*object);
    throw PreferencesFileError(path, "it is not valid JSON (" + problem + ")");
}

// The file's object; nothing when there is no file.
std::optional<nlohmann::json> readObject(const std::filesystem::path &path)
{
    auto read = readFile(path);
    if (!read)
        return std::nullopt;
    return parseObject(path, read->contents);
}

// Whether the file at `path` is still exactly what `before` read: the same file (device and inode),
// unchanged since (size, modification and change times) and with the same bytes.
bool unchangedSince(const std::filesystem::path &path, const std::optional<FileRead> &before)
{
    try {
        const auto now = readFile(path);
        if (!now || !before)
            return !now && !before;
        const auto same = [](const timespec &a, const timespec &b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return now->status.st_dev == before->status.st_dev && now->status.st_ino == before->status.st_ino &&
               now->status.st_size == before->status.st_size && same(now->status.st_mtim, before->status.st_mtim) &&
               same(now->status.st_ctim, before->status.st_ctim) && now->contents == before->contents;
    } catch (const PreferencesFileError &) {
        return false;
    }
}

// The file a write replaces: a link the user made stays a link, and the file it names is
// replaced. A link to nothing is replaced like a missing file.
std::filesystem::path fileToReplace(const std::filesystem::path &path)
{
    struct stat status{};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
    return target ? std::filesystem::path(target.get()) : path;
}

std::mutex hookMutex;
std::function<void()> beforeReplace;

void runBeforeReplace()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = beforeReplace;
    }
    if (hook)
        hook();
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
    if (object)
        checkKnownKeys(path, *object);
    return object;
}

void Preferences::checkKnownKeys(const std::filesystem::path &path, const nlohmann::json &object) const
{
    for (const auto &[key, kind] : m_known) {
        if (const auto found = object.find(key); found != object.end()) {
            if (auto problem = kindProblem(key, *found, kind))
                throw PreferencesFileError(path, *problem);
        }
    }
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
    for (int attempt = 1;; ++attempt) {
        // A file that cannot be used is the user's own text, perhaps a list of accounts typed by
        // hand: it is left as it is rather than replaced by a fresh object. So is one whose known
        // keys hold other kinds of values, which readers could not take and this write would drop.
        const std::optional<FileRead> read = readFile(path);
        JsonObjectText text;
        mode_t mode = 0600;
        if (read) {
            checkKnownKeys(path, parseObject(path, read->contents));
            text = JsonObjectText(read->contents);
            mode = read->status.st_mode & 0777;
        }
        // Only the members written change: the others keep their bytes (a number no double
        // holds included), their order and their layout.
        for (const auto &[key, value] : changes) {
            if (value)
                text.set(key, *value);
            else
                text.remove(key);
        }
        // A file no reader takes would lose every setting from then on; the one before it is kept.
        if (text.text().size() > maxFileSize)
            throw PreferencesTooLargeError(path);
        runBeforeReplace();
        // Another program may have written the file since it was read: its write is not undone,
        // but read and changed again.
        if (replaceFileIfUnchanged(fileToReplace(path), text.text(), mode, [&] { return unchangedSince(path, read); }))
            return;
        if (attempt == maxWriteAttempts)
            throw PreferencesChangedError(path);
    }
}

void Preferences::setBeforeReplaceForTesting(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex);
    beforeReplace = std::move(hook);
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
