#include "platform/PropertyList.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <plist/plist.h>

namespace quillbrook::platform {

namespace {

// Info.plist files are a few kilobytes; anything far larger is not one. The bound also keeps
// libplist's recursive readers off the end of the stack: arrays nested about 100,000 deep (under
// a megabyte in binary form) overflow it, and 256 KB hold fewer than 45,000 levels.
constexpr std::streamoff maximumSize = 256 * 1024;

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string contents;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        contents.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (static_cast<std::streamoff>(contents.size()) > maximumSize)
            return std::nullopt;
    }
    if (file.bad())
        return std::nullopt;
    return contents;
}

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

} // namespace

std::optional<std::string> propertyListString(const std::string &path, const std::string &key)
{
    const auto contents = readFile(path);
    if (!contents)
        return std::nullopt;
    return propertyListStringIn(*contents, key);
}

std::optional<std::string> propertyListStringIn(std::string_view contents, const std::string &key)
{
    if (contents.empty() || contents.size() > static_cast<std::size_t>(maximumSize))
        return std::nullopt;

    plist_t parsed = nullptr;
    plist_from_memory(contents.data(), static_cast<std::uint32_t>(contents.size()), &parsed);
    std::unique_ptr<void, PlistFree> root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;

    plist_t value = plist_dict_get_item(root.get(), key.c_str());
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char *text = plist_get_string_ptr(value, &length);
    if (!text)
        return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace quillbrook::platform
