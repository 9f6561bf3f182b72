#pragma once

#include <string>

namespace quillbrook::platform {

// A random (version 4) UUID in its standard upper-case text form,
// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX". Throws std::system_error when the
// kernel's random source fails.
std::string randomUuid();

} // namespace quillbrook::platform
