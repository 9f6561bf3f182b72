#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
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
// never sees half a file.
//
// Launch arguments of the form "-key value" (see setArguments) override the
// file's values in this process only; they are never written.
//
// Every member may run on any thread.
class Preferences {
public:
    explicit Preferences(std::string domain);

    const std::string &domain() const { return m_domain; }
    std::filesystem::path filePath() const;

    // The value under `key`: the launch argument's text when there is one,
    // else the file's value. Nothing when neither has it, or when the file is
    // missing, unreadable or not a JSON object. Never throws.
    std::optional<nlohmann::json> value(std::string_view key) const;

    // Stores `value` under `key` (removeValue drops the key), keeping the
    // file's other keys. Creates the folder (mode 0700) and the file (mode
    // 0600) when missing. Throws std::system_error when the file cannot be
    // read (other than missing) or written; the old file is then unchanged.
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

private:
    // Applies the changes in order (nothing removes the key) and replaces the file once.
    void update(const std::vector<std::pair<std::string, std::optional<nlohmann::json>>> &changes) const;

    std::string m_domain;
};

} // namespace quillbrook::platform
