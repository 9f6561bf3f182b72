#include "platform/JsonText.h"

namespace quillbrook::platform {

namespace {

struct TooDeep {};

} // namespace

std::optional<nlohmann::json> parseJsonObject(std::string_view text, std::size_t maxDepth) noexcept
{
    try {
        // The callback sees every value with its depth before it is kept, so a
        // deep document is abandoned long before it is built.
        auto limit = [maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
            if (depth < 0 || static_cast<std::size_t>(depth) > maxDepth)
                throw TooDeep{};
            return true;
        };
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), limit);
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quillbrook::platform
