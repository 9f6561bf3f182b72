#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::platform {

// Reads the property list at `path` (XML or binary) and returns the text value
// of `key` in its top-level dictionary. Nothing when the file cannot be read or
// parsed, its root is not a dictionary, or the value is missing or not a text.
std::optional<std::string> propertyListString(const std::string &path, const std::string &key);

// The same for a property list already read: `contents` is the whole file.
std::optional<std::string> propertyListStringIn(std::string_view contents, const std::string &key);

} // namespace quillbrook::platform
