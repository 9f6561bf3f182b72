#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook::platform {

// One preferences domain, kept as a JSON object in the file
// $XDG_CONFIG_HOME/<domain>.json (~/.config/<domain>.json when that variable
// is unset or not absolute). Several processes share the file: readers read it
// afresh at every call, so a change made by another process shows at once;
// writers replace it as a whole (temporary file, fsync, rename), so a reader
// never sees half a file. A write changes only the keys it writes: every other
// key keeps its value exactly as the user wrote it, the keys their order, the
// text its layout and the file its mode (and, where it may, its owner); a link
// stays a link to the file it names. A file another program replaced or changed
// after the write read it is read and changed again, never written over.
//
// Launch arguments of the form "-key value" (see setArguments) override the
// file's values in this process only; they are never written.
//
// A file that is there but cannot be used (no regular file, larger than
// maxFileSize, unreadable, no JSON object, or a known key holding another kind
// of value) is the user's to mend: checkedValue() and every write throw
// PreferencesFileError and leave it byte for byte as it is.
//
// Every member may run on any thread.
class Preferences {
public:
    // The kind of value a known key must hold.
    enum class Kind {
        boolean,
        texts, // an array of strings
    };
    using KnownKeys = std::map<std::string, Kind, std::less<>>;

    // A preferences file is a few hundred bytes; a larger one is not ours, and is refused before
    // it is read.
    static constexpr std::size_t maxFileSize = 1024 * 1024;
    // How often a write reads the file anew when another program changed it meanwhile.
    static constexpr int maxWriteAttempts = 3;

    explicit Preferences(std::string domain, KnownKeys known = {});

    const std::string &domain() const { return m_domain; }
    std::filesystem::path filePath() const;

    // The value under `key`: the launch argument's text when there is one,
    // else the file's value. Nothing when neither has it, or when the file is
    // missing or cannot be used. Never throws.
    std::optional<nlohmann::json> value(std::string_view key) const;

    // The same, for readers that must not take a broken file for an empty one: nothing only when
    // the file or the key is missing. Throws PreferencesFileError when the file cannot be used
    // (any known key of another kind included: readers and writers agree on what a usable file
    // is). A FIFO or a device there is refused at once, never waited on.
    std::optional<nlohmann::json> checkedValue(std::string_view key) const;
    // Every value from one read of the file, launch arguments over it (an empty object when
    // neither has any): readers of several keys see them as one write left them. Throws
    // PreferencesFileError as checkedValue() does.
    nlohmann::json checkedValues() const;

    // Stores `value` under `key` (removeValue drops the key), keeping the
    // file's other keys as they are. Creates the folder (mode 0700) and the
    // file (mode 0600) when missing. Throws PreferencesFileError when the file
    // is there but cannot be used (see above), PreferencesTooLargeError when the
    // change would make it larger than maxFileSize, std::system_error when it
    // cannot be written, PreferencesChangedError when another program changed it
    // at every one of maxWriteAttempts tries; the file is then as it was (or as
    // the other program left it).
    void setValue(std::string_view key, const nlohmann::json &value) const;
    void removeValue(std::string_view key) const;
    // Stores every key and value in one replace of the file: readers see all of them or none.
    void setValues(const std::vector<std::pair<std::string, nlohmann::json>> &values) const;

    // Takes this process's launch arguments (argument zero included) into the
    // argument domain: every argument that starts with "-" names a key (the
    // text after that one hyphen), the argument after it is its value, and
    // both are consumed; a last "-key" without a value is ignored. Replaces
    // whatever an earlier call took.
    static void setArguments(const std::vector<std::string> &arguments);
    static void setArguments(int argc, const char *const *argv);

    // The argument domain as taken by setArguments: key to text.
    static std::map<std::string, std::string> arguments();

    // Tests only: runs in every write after the file was read and before it is replaced, where
    // another program's write would fall. An empty function removes it.
    static void setBeforeReplaceForTesting(std::function<void()> hook);

private:
    // The file's object, nothing when there is no file; throws PreferencesFileError when it cannot
    // be used.
    std::optional<nlohmann::json> usableObject(const std::filesystem::path &path) const;
    // Throws PreferencesFileError when a known key of `object` holds another kind of value.
    void checkKnownKeys(const std::filesystem::path &path, const nlohmann::json &object) const;
    // Applies the changes in order (nothing removes the key) and replaces the file once.
    void update(const std::vector<std::pair<std::string, std::optional<nlohmann::json>>> &changes) const;

    std::string m_domain;
    KnownKeys m_known;
};

} // namespace quillbrook::platform
