#include "platform/JsonObjectText.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace quillbrook::platform {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Where one member stands in the text: from its key to the end of its value.
struct Member {
    std::size_t leadStart = 0; // after the comma (or brace) before it
    std::size_t keyStart = 0;
    std::size_t keyEnd = 0;
    std::size_t valueStart = 0;
    std::size_t valueEnd = 0;
    std::string key;
};

struct Layout {
    std::size_t open = 0;  // the object's "{"
    std::size_t close = 0; // its "}"
    std::vector<Member> members;
};

[[noreturn]] void notAnObject()
{
    throw std::invalid_argument("the text holds no JSON object");
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The scanner trusts that the text is valid JSON (the parser said so before); it only finds
// where things are, and refuses what does not fit rather than read past the end.
class Scanner {
public:
    explicit Scanner(const std::string &text) : m_text(text) {}

    Layout layout()
    {
        Layout layout;
        if (std::string_view(m_text).starts_with(byteOrderMark))
            m_at = byteOrderMark.size();
        skipWhiteSpace();
        expect('{');
        layout.open = m_at++;
        std::size_t leadStart = m_at;
        skipWhiteSpace();
        if (peek() == '}') {
            layout.close = m_at;
            return layout;
        }
        for (;;) {
            Member member;
            member.leadStart = leadStart;
            member.keyStart = m_at;
            skipString();
            member.keyEnd = m_at;
            member.key = nlohmann::json::parse(m_text.substr(member.keyStart, member.keyEnd - member.keyStart))
                             .get<std::string>();
            skipWhiteSpace();
            expect(':');
            ++m_at;
            skipWhiteSpace();
            member.valueStart = m_at;
            skipValue();
            member.valueEnd = m_at;
            layout.members.push_back(std::move(member));
            skipWhiteSpace();
            if (peek() == '}') {
                layout.close = m_at;
                return layout;
            }
            expect(',');
            leadStart = ++m_at;
            skipWhiteSpace();
        }
    }

private:
    char peek() const
    {
        if (m_at >= m_text.size())
            notAnObject();
        return m_text[m_at];
    }
    void expect(char c) const
    {
        if (peek() != c)
            notAnObject();
    }
    void skipWhiteSpace()
    {
        while (m_at < m_text.size() && isWhiteSpace(m_text[m_at]))
            ++m_at;
    }
    void skipString()
    {
        expect('"');
        ++m_at;
        while (peek() != '"')
            m_at += peek() == '\\' ? 2 : 1;
        ++m_at;
    }
    void skipValue()
    {
        const char first = peek();
        if (first == '"')
            return skipString();
        if (first != '{' && first != '[') {
            // A number or a literal runs to the next separator.
            while (m_at < m_text.size() && !isWhiteSpace(m_text[m_at]) && m_text[m_at] != ',' &&
                   m_text[m_at] != '}' && m_text[m_at] != ']')
                ++m_at;
            return;
        }
        std::size_t depth = 0;
        for (;;) {
            const char c = peek();
            if (c == '"') {
                skipString();
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return;
            }
        }
    }

    const std::string &m_text;
    std::size_t m_at = 0;
};

Layout scan(const std::string &text)
{
    try {
        return Scanner(text).layout();
    } catch (const nlohmann::json::exception &) {
        notAnObject();
    }
}

// The indentation of a member that starts a line of its own; nothing for a member on the line of
// the one before it.
std::optional<std::string> indentation(const std::string &text, const Member &member)
{
    const std::string_view lead = std::string_view(text).substr(member.leadStart, member.keyStart - member.leadStart);
    const auto newline = lead.rfind('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    return std::string(lead.substr(newline + 1));
}

// `value` as the member at `indent` shows it: one level further in per line when the object has a
// member per line, else on one line.
std::string render(const nlohmann::json &value, const std::optional<std::string> &indent)
{
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    if (!indent || !(value.is_array() || value.is_object()) || value.empty())
        return value.dump(-1, ' ', false, replace);
    // One level is the members' own indentation; tabs stay tabs.
    const bool tabs = !indent->empty() && indent->find_first_not_of('\t') == std::string::npos;
    const bool spaces = indent->find_first_not_of(' ') == std::string::npos;
    const int width = indent->empty() || !(tabs || spaces) ? 2 : static_cast<int>(indent->size());
    const std::string dumped = value.dump(width, tabs ? '\t' : ' ', false, replace);
    std::string text;
    for (const char c : dumped) {
        text += c;
        if (c == '\n')
            text += *indent;
    }
    return text;
}

} // namespace

JsonObjectText::JsonObjectText() : m_text("{}\n") {}

JsonObjectText::JsonObjectText(std::string text) : m_text(std::move(text))
{
    // The scanner finds places in valid JSON only; whether it is valid, the parser says.
    if (!nlohmann::json::accept(m_text))
        notAnObject();
    scan(m_text);
}

void JsonObjectText::set(std::string_view key, const nlohmann::json &value)
{
    const Layout layout = scan(m_text);
    bool found = false;
    // From the last member to the first, so the places of those before stay valid.
    for (auto member = layout.members.rbegin(); member != layout.members.rend(); ++member) {
        if (member->key != key)
            continue;
        found = true;
        m_text.replace(member->valueStart, member->valueEnd - member->valueStart,
                       render(value, indentation(m_text, *member)));
    }
    if (found)
        return;

    const std::string name =
        nlohmann::json(std::string(key)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (layout.members.empty()) {
        // The layout a new file gets: a member per line, two spaces in.
        const std::string indent = "  ";
        m_text.replace(layout.open, layout.close + 1 - layout.open,
                       "{\n" + indent + name + ": " + render(value, indent) + "\n}");
        return;
    }
    const Member &last = layout.members.back();
    std::string lead = m_text.substr(last.leadStart, last.keyStart - last.leadStart);
    const std::string colon = m_text.substr(last.keyEnd, last.valueStart - last.keyEnd);
    // The first member of a one-line object sits right after the brace, which says nothing of what
    // goes after a comma: there, a blank after the colon asks for one after the comma too.
    if (layout.members.size() == 1 && lead.find('\n') == std::string::npos)
        lead = colon.find(' ') == std::string::npos ? "" : " ";
    m_text.insert(last.valueEnd, "," + lead + name + colon + render(value, indentation(m_text, last)));
}

void JsonObjectText::remove(std::string_view key)
{
    for (;;) {
        const Layout layout = scan(m_text);
        const auto &members = layout.members;
        std::size_t index = members.size();
        while (index > 0 && members[index - 1].key != key)
            --index;
        if (index == 0)
            return;
        const std::size_t at = index - 1;
        if (members.size() == 1)
            m_text.erase(layout.open + 1, members[at].valueEnd - layout.open - 1);
        else if (at + 1 < members.size())
            m_text.erase(members[at].keyStart, members[at + 1].keyStart - members[at].keyStart);
        else
            m_text.erase(members[at - 1].valueEnd, members[at].valueEnd - members[at - 1].valueEnd);
    }
}

} // namespace quillbrook::platform
