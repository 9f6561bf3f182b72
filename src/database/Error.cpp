#include "database/Error.h"

namespace quillbrook {

const char *Error::what() const noexcept
{
    try {
        m_what = description();
    } catch (...) {
        m_what = "error";
    }
    return m_what.c_str();
}

std::string describe(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->description();
    return error.what();
}

std::string quotedInError(std::string_view text)
{
    if (text.size() <= maxQuotedInError)
        return std::string(text);
    // Back to the start of the character that would be cut (continuation bytes are 10xxxxxx).
    std::size_t end = maxQuotedInError;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

} // namespace quillbrook
