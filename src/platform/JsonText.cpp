#include "platform/JsonText.h"

namespace quillbrook::platform {

namespace {

struct TooDeep {};

// Goes through a text only to hear about its first error.
class ErrorProbe : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string &lastToken, const nlohmann::json::exception &error) override
    {
        m_lastToken = lastToken;
        m_what = error.what();
        return false;
    }

    const std::string &lastToken() const { return m_lastToken; }
    const std::string &what() const { return m_what; }

private:
    std::string m_lastToken;
    std::string m_what;
};

// Where the first error of `text` is and what kind it is ("parse error at line 1, column 9:
// syntax error while parsing value - invalid literal"), never what was read there: the text
// may be any file the settings file was made to link to, and this reason goes to every agent.
std::string parseErrorWithoutContent(std::string_view text)
{
    ErrorProbe probe;
    nlohmann::json::sax_parse(text.begin(), text.end(), &probe);
    std::string what = probe.what();
    // "[json.exception.parse_error.101] …": the tag means nothing to a reader.
    if (const auto tagEnd = what.find("] "); what.starts_with("[json.exception.") && tagEnd != what.npos)
        what.erase(0, tagEnd + 2);
    // The parser quotes the token it stopped in: it is cut out whole, so nothing of it is left.
    const std::string quoted = "; last read: '" + probe.lastToken() + "'";
    if (const auto at = what.find(quoted); at != std::string::npos)
        what.erase(at, quoted.size());
    else if (const auto cut = what.find("; last read: "); cut != std::string::npos)
        what.erase(cut);
    if (what.empty())
        return "it cannot be parsed as JSON";
    return what;
}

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
    } catch (const nlohmann::json::parse_error &) {
        explain([&] { return parseErrorWithoutContent(text); });
    } catch (const TooDeep &) {
        explain([&] { return "it nests deeper than " + std::to_string(maxDepth) + " levels"; });
    } catch (...) {
        explain([] { return std::string("it cannot be parsed as JSON"); });
    }
    return std::nullopt;
}

} // namespace quillbrook::platform
