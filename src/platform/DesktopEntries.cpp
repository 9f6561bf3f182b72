/*
 * Reads freedesktop desktop entry and mimeapps.list files to list installed applications and to
 * choose the one that opens a MIME type. readKeyFile parses the shared key-file syntax into
 * groups; unescaped and listValue undo the value escapes; splitExec and DesktopEntry::commandFor
 * turn an Exec= line into an argument vector with field codes expanded. Folders come from the XDG
 * variables with their usual fallbacks. findHandler tries default and then added associations from
 * the mimeapps.list files, most important first, while honouring removals, and falls back to any
 * installed entry that lists the type and can take the argument.
 */
#include "platform/DesktopEntries.h"

#include "platform/Environment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

namespace fs = std::filesystem;

// The "Group" → key → value of a desktop entry or mimeapps.list file; localized keys
// ("Name[de]") are kept under their full name and so never mistaken for the plain one.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

// Trimming the carriage return lets files with CRLF line ends parse the same; an all-blank text
// gives an empty string.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// An unreadable file gives nothing; a readable empty file gives an empty map.
std::optional<KeyFile> readKeyFile(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    KeyFile groups;
    std::string group;
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        // The bare groups[group] creates the group even when it has no keys, and a repeated header
        // goes on filling the same group.
        if (text.front() == '[' && text.back() == ']') {
            group = text.substr(1, text.size() - 2);
            groups[group];
            continue;
        }
        const auto equals = text.find('=');
        // Lines before any header and lines without "=" are skipped. Example: "Name = Editor"
        // gives key "Name" and value "Editor".
        if (group.empty() || equals == std::string::npos)
            continue;
        // The first occurrence of a key counts.
        groups[group].try_emplace(trimmed(std::string_view(text).substr(0, equals)),
                                  trimmed(std::string_view(text).substr(equals + 1)));
    }
    return groups;
}

// The string escapes of the format: \s, \n, \t, \r and \\.
std::string unescaped(std::string_view value)
{
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            result += ' ';
            break;
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case 'r':
            result += '\r';
            break;
        case '\\':
            result += '\\';
            break;
        default:
            // Other escapes (\; in lists, \" in Exec=) are the next layer's.
            result += '\\';
            result += value[i];
        }
    }
    return result;
}

// A list value: items ended by ";" (the last one may lack it), "\;" standing for a ";" in an item.
std::vector<std::string> listValue(std::string_view value)
{
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Example: "a\;b;c" gives "a;b" and "c"; an empty item such as the one between ";;" is
        // dropped.
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (value[i] == ';') {
            if (!item.empty())
                items.push_back(trimmed(item));
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!trimmed(item).empty())
        items.push_back(trimmed(item));
    return items;
}

std::string variable(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}

// The absolute folders of a colon-separated search path; relative ones are ignored, as the base
// directory rules ask.
std::vector<std::string> folderList(const std::string &text)
{
    std::vector<std::string> folders;
    std::stringstream stream(text);
    std::string folder;
    while (std::getline(stream, folder, ':'))
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    return folders;
}

std::string configHome()
{
    const std::string home = variable("XDG_CONFIG_HOME", "");
    // XDG_CONFIG_HOME is only used when it is absolute; otherwise the folder is .config under
    // homeDirectory().
    return home.starts_with('/') ? home : homeDirectory() + "/.config";
}

std::string dataHome()
{
    const std::string home = variable("XDG_DATA_HOME", "");
    return home.starts_with('/') ? home : homeDirectory() + "/.local/share";
}

// The mimeapps.list files, most important first.
std::vector<std::string> mimeAppsLists()
{
    std::vector<std::string> desktops;
    // The desktop names are lowercased for the file names, so "GNOME:ubuntu" gives gnome and
    // ubuntu.
    std::stringstream names(variable("XDG_CURRENT_DESKTOP", ""));
    std::string name;
    while (std::getline(names, name, ':')) {
        if (name.empty())
            continue;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        desktops.push_back(name);
    }

    std::vector<std::string> folders{configHome()};
    for (const auto &folder : folderList(variable("XDG_CONFIG_DIRS", "/etc/xdg")))
        folders.push_back(folder);
    for (const auto &folder : applicationFolders())
        folders.push_back(folder);

    std::vector<std::string> lists;
    // Each folder's desktop lists come before its plain one. Example: desktop gnome gives
    // ~/.config/gnome-mimeapps.list, then ~/.config/mimeapps.list, then the /etc/xdg pair.
    for (const auto &folder : folders) {
        for (const auto &desktop : desktops)
            lists.push_back(folder + "/" + desktop + "-mimeapps.list");
        lists.push_back(folder + "/mimeapps.list");
    }
    return lists;
}

// Every installed entry's id and file in `folders`, the first folder's entry winning for an id.
std::vector<std::pair<std::string, std::string>> installedEntries(const std::vector<std::string> &folders)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> seen;
    for (const auto &folder : folders) {
        std::error_code error;
        // A missing or unreadable folder sets `error` and is skipped; a later iteration error ends
        // that folder's scan, keeping the files found so far.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        std::vector<fs::path> files;
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".desktop" && it->is_regular_file(error))
                files.push_back(it->path());
        // Sorting makes the order within a folder independent of the order in which the folder
        // lists its files.
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            // Example: kde/org.app.desktop under the folder gives the id "kde-org.app.desktop".
            std::string id = file.lexically_relative(folder).string();
            std::replace(id.begin(), id.end(), '/', '-');
            // Folders are visited in order, so an id already seen in an earlier folder keeps its
            // first file.
            if (seen.insert(id).second)
                entries.emplace_back(id, file.string());
        }
    }
    return entries;
}

bool programFound(const std::string &program)
{
    // A name with a slash is checked as given; otherwise each absolute PATH folder is tried.
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    for (const auto &folder : folderList(variable("PATH", "/usr/local/bin:/usr/bin:/bin")))
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The "[Desktop Entry]" group's value of `key`, string escapes undone; empty when absent.
std::string entryValue(const std::map<std::string, std::string> &keys, const std::string &key)
{
    const auto found = keys.find(key);
    return found == keys.end() ? std::string() : unescaped(found->second);
}

DesktopEntry entryFrom(const std::map<std::string, std::string> &keys, const std::string &path, const std::string &id)
{
    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    entry.name = entryValue(keys, "Name");
    entry.icon = entryValue(keys, "Icon");
    entry.exec = entryValue(keys, "Exec");
    entry.flatpak = entryValue(keys, "X-Flatpak");
    entry.noDisplay = entryValue(keys, "NoDisplay") == "true";
    // MimeType goes through listValue without unescaped, so a "\;" still reaches listValue.
    if (const auto mimeTypes = keys.find("MimeType"); mimeTypes != keys.end())
        entry.mimeTypes = listValue(mimeTypes->second);
    return entry;
}

// Keeps an entry only when it is an Application, not Hidden, any TryExec program is found, it
// lists `mimeType` exactly, and its Exec= accepts an argument of the kind; the probe command
// itself is thrown away.
std::optional<DesktopEntry> usableEntry(const std::string &id, const std::string &path, const std::string &mimeType,
                                        bool isLink)
{
    const auto groups = readKeyFile(path);
    if (!groups || !groups->contains("Desktop Entry"))
        return std::nullopt;
    const auto &keys = groups->at("Desktop Entry");
    if (entryValue(keys, "Type") != "Application" || entryValue(keys, "Hidden") == "true")
        return std::nullopt;
    if (const std::string tryExec = entryValue(keys, "TryExec"); !tryExec.empty() && !programFound(tryExec))
        return std::nullopt;
    DesktopEntry entry = entryFrom(keys, path, id);
    if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mimeType) == entry.mimeTypes.end())
        return std::nullopt;
    // Any argument of the kind will do to see whether Exec= takes one.
    if (!entry.commandFor(isLink ? "x:" : "/", isLink))
        return std::nullopt;
    return entry;
}

} // namespace

// The data home comes first, then each XDG_DATA_DIRS folder, each with "/applications" appended.
std::vector<std::string> applicationFolders()
{
    std::vector<std::string> folders{dataHome() + "/applications"};
    for (const auto &folder : folderList(variable("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        folders.push_back(folder + "/applications");
    return folders;
}

// Unlike findHandler, this does not check TryExec or MimeType, and NoDisplay entries are kept with
// their flag set.
std::vector<DesktopEntry> installedApplications(const std::vector<std::string> &folders)
{
    std::vector<DesktopEntry> applications;
    for (const auto &[id, path] : installedEntries(folders)) {
        const auto groups = readKeyFile(path);
        if (!groups || !groups->contains("Desktop Entry"))
            continue;
        const auto &keys = groups->at("Desktop Entry");
        if (entryValue(keys, "Type") == "Application" && entryValue(keys, "Hidden") != "true")
            applications.push_back(entryFrom(keys, path, id));
    }
    return applications;
}

// Words split at spaces, tabs and newlines; inside double quotes a backslash escapes only ", `, $
// and \. Example: app "a b"c gives app and "a bc"; "" gives one empty word.
std::optional<std::vector<std::string>> splitExec(std::string_view exec)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= exec.size())
                    return std::nullopt; // unterminated quote
                if (exec[i] == '"')
                    break;
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\'))
                    ++i;
                word += exec[i];
            }
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// Unlike installedApplications, this does not check Type or Hidden.
std::optional<DesktopEntry> readDesktopEntry(const std::string &path, const std::string &id)
{
    const auto groups = readKeyFile(path);
    if (!groups || !groups->contains("Desktop Entry"))
        return std::nullopt;
    return entryFrom(groups->at("Desktop Entry"), path, id);
}

// Fails on a missing or unparsable Exec=, a trailing "%", an unknown field code, or when no code
// takes the argument.
std::optional<std::vector<std::string>> DesktopEntry::commandFor(const std::string &argument, bool isLink) const
{
    const auto words = splitExec(exec);
    if (!words || words->empty())
        return std::nullopt;
    std::vector<std::string> command;
    bool tookArgument = false;
    for (const auto &word : *words) {
        // Field codes that stand for a list or an option pair are only valid as a word of their own.
        if (word == "%i") {
            // Example: Exec=app %i %f with icon "ed" and argument "/tmp/x" gives app --icon ed
            // /tmp/x; without an icon the word is simply left out.
            if (!icon.empty()) {
                command.push_back("--icon");
                command.push_back(icon);
            }
            continue;
        }
        std::string expanded;
        bool dropWord = false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%') {
                expanded += word[i];
                continue;
            }
            if (i + 1 == word.size())
                return std::nullopt;
            const char code = word[++i];
            switch (code) {
            case '%':
                expanded += '%';
                break;
            case 'u':
            case 'U':
                // Each use of these codes inserts the argument once more.
                expanded += argument;
                tookArgument = true;
                break;
            case 'f':
            case 'F':
                // A file code cannot carry a link.
                if (isLink) {
                    // For a link, a bare %f word is dropped; inside a longer word only the code
                    // vanishes. An Exec= with only file codes therefore refuses links.
                    dropWord = word.size() == 2;
                } else {
                    expanded += argument;
                    tookArgument = true;
                }
                break;
            case 'c':
                expanded += name;
                break;
            case 'k':
                expanded += path;
                break;
            // A bare deprecated code drops its word; inside a longer word it simply vanishes.
            case 'd':
            case 'D':
            case 'n':
            case 'N':
            case 'v':
            case 'm':
                // Deprecated: they expand to nothing.
                dropWord = word.size() == 2;
                break;
            default:
                return std::nullopt;
            }
        }
        if (!dropWord)
            command.push_back(expanded);
    }
    // Without %u, %U, %f or %F the command could not carry the argument.
    if (!tookArgument)
        return std::nullopt;
    return command;
}

std::optional<DesktopEntry> findHandler(const std::string &mimeType, bool isLink)
{
    // The folders are scanned once, and both lookUp and the fallback reuse the result.
    const auto installed = installedEntries(applicationFolders());
    const auto lookUp = [&](const std::string &id) -> std::optional<DesktopEntry> {
        // Each id appears once in `installed`, so an installed but unusable entry ends the lookup
        // for that id.
        for (const auto &[entryId, path] : installed)
            if (entryId == id)
                return usableEntry(entryId, path, mimeType, isLink);
        return std::nullopt;
    };

    std::vector<KeyFile> lists;
    for (const auto &path : mimeAppsLists())
        if (auto list = readKeyFile(path))
            lists.push_back(std::move(*list));
    // The ids that one list's group gives for `mimeType`; empty when the group or the key is
    // absent.
    const auto idsIn = [&](const KeyFile &list, const char *group) {
        const auto found = list.find(group);
        if (found == list.end())
            return std::vector<std::string>();
        const auto value = found->second.find(mimeType);
        return value == found->second.end() ? std::vector<std::string>() : listValue(value->second);
    };

    // A removal holds for its own file and every less important one.
    std::set<std::string> removed;
    std::vector<std::set<std::string>> removedFrom;
    // removedFrom[i] holds the removals of lists 0 to i. Example: a removal in list 2 does not
    // block a default in list 0 but does block one in list 2 or later.
    for (const auto &list : lists) {
        for (const auto &id : idsIn(list, "Removed Associations"))
            removed.insert(id);
        removedFrom.push_back(removed);
    }
    // Every list's Default Applications are tried before any Added Associations, each group taking
    // the lists in order.
    for (const char *group : {"Default Applications", "Added Associations"}) {
        for (std::size_t i = 0; i < lists.size(); ++i)
            for (const auto &id : idsIn(lists[i], group))
                if (!removedFrom[i].contains(id))
                    if (auto entry = lookUp(id))
                        return entry;
    }
    // The fallback skips any id removed in any list and takes entries in folder order.
    for (const auto &[id, path] : installed)
        if (!removed.contains(id))
            if (auto entry = usableEntry(id, path, mimeType, isLink))
                return entry;
    return std::nullopt;
}

} // namespace quillbrook::platform
