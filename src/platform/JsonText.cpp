#include "platform/JsonText.h"

namespace quillbrook::platform {

namespace {

struct TooDeep {};

} // namespace

std::optional<nlohmann::json> parseJsonObject(std::string_view text, std::size_t maxDepth,
                                              std::string *problem) noexcept
{
    // Building the text may throw (memory): the reason is then left out, never the function.
    const auto explain = [problem](const auto &why) noexcept {
        if (problem) {
            try {
                *problem = why();
            } catch (...) {
            }
        }
    };
    try {
        // The callback sees every value with its depth before it is kept, so a
        // deep document is abandoned long before it is built.
        auto limit = [maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
            if (depth < 0 || static_cast<std::size_t>(depth) > maxDepth)
                throw TooDeep{};
            return true;
        };
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), limit);
        if (!value.is_object()) {
            explain([&] { return std::string("it holds a JSON ") + value.type_name() + ", not an object"; });
            return std::nullopt;
        }
        return value;
    } catch (const nlohmann::json::parse_error &error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 9: …": the tag means
        // nothing to a reader, the line and column do.
        explain([&] {
            std::string_view what = error.what();
            if (const auto tagEnd = what.find("] "); what.starts_with("[json.exception.") && tagEnd != what.npos)
                what.remove_prefix(tagEnd + 2);
            return std::string(what);
        });
    } catch (const TooDeep &) {
        explain([&] { return "it nests deeper than " + std::to_string(maxDepth) + " levels"; });
    } catch (...) {
        explain([] { return std::string("it cannot be parsed as JSON"); });
    }
    return std::nullopt;
}

} // namespace quillbrook::platform
