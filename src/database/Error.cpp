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

} // namespace quillbrook
