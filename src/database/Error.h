#pragma once

#include <exception>
#include <string>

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

} // namespace quillbrook
