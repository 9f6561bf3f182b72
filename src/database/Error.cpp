/*
 * Implements what() through description(), plus the user-facing text of any exception and the
 * shortening of quoted input.
 */
#include "database/Error.h"

#include "platform/UnicodeText.h"

namespace quillbrook {

const char *Error::what() const noexcept
{
    try {
        // m_what keeps the text alive for the returned pointer; since what() is noexcept, a
        // throwing description() yields "error".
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
    return std::string(platform::utf8Prefix(text, maxQuotedInError)) + "\u2026";
}

} // namespace quillbrook
