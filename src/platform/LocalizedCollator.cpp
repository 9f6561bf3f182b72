/*
 * Compares texts with an ICU collator after repairing any ill-formed UTF-8. It falls back to plain
 * byte order when there is no collator, when a text is too long for ICU's 32-bit lengths, when ICU
 * reports an error, or when ICU weighs two texts equal. The user's collator is opened and
 * configured once in a function-local static and each default instance clones it, while an
 * instance built from a locale id opens its own. sequenceLength drives both the validity check and
 * the repair, so the two agree on where every sequence ends.
 */
#include "platform/LocalizedCollator.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillbrook::platform {

namespace {

// Length of the well-formed UTF-8 sequence at `index`, or the negated length of the maximal
// ill-formed subpart found there instead (at least one byte).
int sequenceLength(std::string_view bytes, std::size_t index)
{
    // Cast to unsigned char so the comparisons with 0x80 and above hold whether char is signed or
    // not.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(index);
    if (lead < 0x80)
        return 1;
    int continuations;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        // Continuation bytes in lead position, C0, C1 and F5 to FF are ill-formed on their own:
        // one byte, one replacement.
        return -1;
    }
    int taken = 1;
    for (int n = 0; n < continuations; ++n) {
        const std::size_t i = index + taken;
        // Input ending mid-sequence: "\xE2\x82" at the end takes both bytes and returns -2.
        if (i >= bytes.size())
            return -taken;
        const unsigned char next = byte(i);
        // Only the first continuation byte has the narrowed range; "\xE0\x80" fails here at n == 0
        // and returns -1, so 0x80 is then read on its own.
        if (next < (n == 0 ? low : 0x80) || next > (n == 0 ? high : 0xBF))
            return -taken;
        ++taken;
    }
    return taken;
}

bool isValidUTF8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const int length = sequenceLength(bytes, i);
        if (length < 0)
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

int byteOrder(std::string_view first, std::string_view second)
{
    // compare() only promises the sign, so it is folded to -1, 0 or 1 as compare() promises its
    // callers.
    const int result = first.compare(second);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Falls back to the root locale when the requested one cannot be opened; nullptr only when even
// that fails or numeric collation cannot be set.
UCollator *openConfigured(const std::string &localeID)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open(localeID.c_str(), &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
        if (U_FAILURE(status)) {
            ucol_close(collator);
            return nullptr;
        }
    }
    // Tertiary strength: letters first, then accents, and case only after both.
    ucol_setStrength(collator, UCOL_TERTIARY);
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        return nullptr;
    }
    return collator;
}

// Built once; only ever cloned, never used for comparing, so sharing it between threads is safe.
const UCollator *userCollator()
{
    // Function-local static: initialised once even if threads reach it together; a null result
    // leaves every default instance without a collator.
    static const UCollator *const collator = openConfigured(LocalizedCollator::userLocale());
    return collator;
}

} // namespace

LocalizedCollator::LocalizedCollator()
{
    if (const UCollator *base = userCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_clone(base, &status);
        if (U_FAILURE(status)) {
            ucol_close(m_collator);
            m_collator = nullptr;
        }
    }
}

LocalizedCollator::LocalizedCollator(const std::string &localeID)
    : m_collator(openConfigured(localeID))
{
}

LocalizedCollator::~LocalizedCollator()
{
    ucol_close(m_collator);
}

int LocalizedCollator::compare(std::string_view first, std::string_view second) const
{
    std::string firstRepaired, secondRepaired;
    if (!isValidUTF8(first)) {
        firstRepaired = repairedUTF8(first);
        // The view points into the local copy, which lives until the function returns.
        first = firstRepaired;
    }
    if (!isValidUTF8(second)) {
        secondRepaired = repairedUTF8(second);
        second = secondRepaired;
    }
    // Without a collator (ICU data missing) the byte order still gives a total order.
    constexpr std::size_t collatable = INT32_MAX;
    if (m_collator && first.size() <= collatable && second.size() <= collatable) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            ucol_strcollUTF8(m_collator, first.data(), static_cast<int32_t>(first.size()), second.data(),
                             static_cast<int32_t>(second.size()), &status);
        // An error or UCOL_EQUAL falls through, so two different byte strings ICU weighs alike
        // still differ by their bytes.
        if (U_SUCCESS(status) && result != UCOL_EQUAL)
            return result == UCOL_LESS ? -1 : 1;
    }
    return byteOrder(first, second);
}

std::string LocalizedCollator::userLocale()
{
    std::string locale;
    for (const char *name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        if (const char *value = std::getenv(name); value && *value) {
            locale = value;
            break;
        }
    }
    // "de_DE.UTF-8@euro" becomes "de_DE"; with neither '.' nor '@' both finds are npos and the
    // whole value stays.
    locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
    if (locale == "C" || locale == "POSIX")
        return {};
    return locale;
}

std::string repairedUTF8(std::string_view bytes)
{
    if (isValidUTF8(bytes))
        return std::string(bytes);
    std::string result;
    result.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int length = sequenceLength(bytes, i);
        if (length > 0) {
            result.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            result.append("\xEF\xBF\xBD");
            // Skips the whole maximal subpart: for "\xE2\x82A" the length is -2, one U+FFFD
            // replaces both bytes and 'A' follows.
            i += static_cast<std::size_t>(-length);
        }
    }
    return result;
}

} // namespace quillbrook::platform
