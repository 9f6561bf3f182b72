#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillbrook::platform {

// Makes `folder` and every missing folder above it (mode 0700), then checks that it is this
// user's own private folder: a real folder, not a link, owned by this user, with no access for
// group or others (our own folder that lets others in is set back to 0700). Returns why it is
// unfit, in words ("it is a symbolic link", "it is not a folder", "it belongs to another user", or
// the system's error text), or nothing when it is fit.
std::optional<std::string> preparePrivateFolder(const std::filesystem::path &folder);

// "io.corvantis.quillbrook-<uid>" in the user's temporary folder: the app's private folder for
// the extension bundle, its staging and update downloads (prepare it before use).
std::filesystem::path privateTemporaryFolder();

// The app's private folder, prepared: privateTemporaryFolder() when it is fit; else, since the
// temporary folder is shared and another user may have taken that name first,
// "io.corvantis.quillbrook/private" in the user's own cache folder. privateTemporaryFolder() again
// when neither is fit: preparing it where it is used then says why.
std::filesystem::path appPrivateFolder();

} // namespace quillbrook::platform
