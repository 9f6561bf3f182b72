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

} // namespace quillbrook
