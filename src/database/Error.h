#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace quillbrook {

// Base of every error the system throws. description() is the text shown
// unchanged to the user or the agent; what() returns the same text.
class Error : public std::exception {
public:
    virtual std::string description() const = 0;
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// The text of any exception as the user or agent should see it: an Error's description(), else
// what() of a standard exception.
std::string describe(const std::exception &error);

// What an error's text quotes of what the user or agent sent (a name, a uri): all of it up to
// maxQuotedInError bytes, else its first whole UTF-8 characters within them and "…", so that an
// error's text stays short however long the request was.
inline constexpr std::size_t maxQuotedInError = 256;
std::string quotedInError(std::string_view text);

} // namespace quillbrook
