#pragma once

#include <optional>
#include <string_view>

namespace quillbrook::platform {

// The text read as one floating-point number in the syntax of strtod in the C locale (an optional
// sign, digits with an optional "." and exponent; strtod's hexadecimal form too), independent of
// the process locale. The text must not be empty, must not begin with white space and must be
// consumed to its end. Results that are not finite (infinity and NaN words, values that
// overflow) give no value; values that underflow give strtod's tiny or zero result.
std::optional<double> parseCLocaleDouble(std::string_view text);

} // namespace quillbrook::platform
