#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::platform {

// One application's desktop entry (the "[Desktop Entry]" group of a .desktop file), as far as
// starting it with a link or a file needs.
struct DesktopEntry {
    std::string id;   // the desktop-file id: the path below "applications", "/" written as "-"
    std::string path; // the file it was read from
    std::string name; // Name=, untranslated
    std::string icon; // Icon=
    std::string exec; // Exec=, with the string escapes of the format undone
    std::string flatpak; // X-Flatpak=: the Flatpak app id of an entry that Flatpak exported
    bool noDisplay = false; // NoDisplay=true: a helper entry (a link handler), not in the app list
    std::vector<std::string> mimeTypes;

    // The command that opens `argument` (a link's bytes or a file's path) with this entry: Exec=
    // split into words by the desktop-entry rules, its field codes replaced, the argument as one
    // word of its own. Nothing when Exec= is malformed, holds an unknown field code or takes no
    // argument of this kind.
    std::optional<std::vector<std::string>> commandFor(const std::string &argument, bool isLink) const;
};

// The usable entry that the user's mimeapps.list files and the installed entries name for
// `mimeType` ("x-scheme-handler/cursor", "inode/directory"), or nothing. Usable: a visible
// application whose MimeType= declares the type, whose TryExec= (if any) is found and whose
// Exec= takes a link (`isLink`) or a file. Looks in $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS,
// $XDG_DATA_HOME and $XDG_DATA_DIRS afresh at every call.
std::optional<DesktopEntry> findHandler(const std::string &mimeType, bool isLink);

// The folders that hold desktop entries, most important first: $XDG_DATA_HOME/applications, then
// each of $XDG_DATA_DIRS.
std::vector<std::string> applicationFolders();

// Every application entry in `folders` (Type=Application, not Hidden), the first folder's entry
// winning for an id.
std::vector<DesktopEntry> installedApplications(const std::vector<std::string> &folders);

// Reads the desktop entry in `path` with `id`; nothing when it cannot be read or has no
// "[Desktop Entry]" group.
std::optional<DesktopEntry> readDesktopEntry(const std::string &path, const std::string &id);

// Exec= split into words at unquoted blanks: double quotes and the escapes inside them undone,
// field codes left as they are. Nothing for an unterminated quote.
std::optional<std::vector<std::string>> splitExec(std::string_view exec);

} // namespace quillbrook::platform
