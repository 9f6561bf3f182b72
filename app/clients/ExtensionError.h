#pragma once

#include "database/Error.h"

#include <string>
#include <utility>

namespace quillbrook::app {

// Writing the desktop-extension bundle failed; `reason` is the system's or libzip's text.
class ExtensionError : public Error {
public:
    explicit ExtensionError(std::string reason) : m_reason(std::move(reason)) {}
    std::string description() const override { return "The Claude extension could not be written: " + m_reason; }
    const std::string &reason() const { return m_reason; }

private:
    std::string m_reason;
};

} // namespace quillbrook::app
