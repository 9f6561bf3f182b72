#include "platform/CLocaleNumber.h"

#include <cmath>
#include <locale.h>
#include <stdlib.h>
#include <string>

namespace quillbrook::platform {

namespace {

// Created once and never freed: strtod_l only reads it, from any thread.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

std::optional<double> parseCLocaleDouble(std::string_view text)
{
    if (text.empty() || isCWhiteSpace(text.front()))
        return std::nullopt;
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    // strtod needs a terminated text; a NUL inside the text stops it early, which the length
    // check below rejects.
    const std::string terminated(text);
    const char *begin = terminated.c_str();
    char *end = nullptr;
    const double value = strtod_l(begin, &end, locale);
    if (end != begin + terminated.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace quillbrook::platform
