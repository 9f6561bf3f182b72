/*
 * Builds SQLValues on a variant whose alternative index is the Kind, and gives row mappers readers
 * that never fail. Texts and reals become 64-bit integers through the two helpers below, texts
 * become doubles in the C locale, and anything without a value reads as 0 or nothing. Equality and
 * hash are kept in agreement, so SQLValue can key standard hashed containers.
 */
#include "database/SQLValue.h"

#include "platform/CLocaleNumber.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace quillbrook {

namespace {

std::int64_t integerFromText(const std::string &text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty text or a sign alone has no digits and reads as 0.
    if (i == text.size())
        return 0;
    // Accumulate negatively: the magnitude of INT64_MIN is one more than that of INT64_MAX.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        const int digit = c - '0';
        // Whether value * 10 - digit would go below INT64_MIN: the negative quotient rounds toward
        // zero, which here is exactly the least value allowed, so the check cannot overflow
        // itself.
        if (value < (min + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "-9223372036854775808" reaches INT64_MIN and is returned; "9223372036854775808" reaches it
    // too but has no positive counterpart, so it reads as 0.
    return value == min ? 0 : -value;
}

std::int64_t integerFromReal(double value)
{
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value))
        return 0;
    // Example: 3.9 gives 3 and -3.9 gives -3; 1e19 is past 2^63 and gives 0, while -2^63 itself
    // passes and becomes INT64_MIN.
    const double truncated = std::trunc(value);
    if (truncated >= limit || truncated < -limit)
        return 0;
    return static_cast<std::int64_t>(truncated);
}

} // namespace

SQLValue::SQLValue() : m_storage(Null{}) {}

SQLValue SQLValue::integer(std::int64_t value) { return SQLValue(Storage(std::in_place_index<0>, value)); }
SQLValue SQLValue::real(double value) { return SQLValue(Storage(std::in_place_index<1>, value)); }
SQLValue SQLValue::text(std::string value) { return SQLValue(Storage(std::in_place_index<2>, std::move(value))); }
SQLValue SQLValue::blob(Blob value) { return SQLValue(Storage(std::in_place_index<3>, std::move(value))); }
SQLValue SQLValue::null() { return SQLValue(); }

SQLValue::Kind SQLValue::kind() const
{
    return static_cast<Kind>(m_storage.index());
}

std::int64_t SQLValue::intValue() const
{
    switch (kind()) {
    case Kind::integer:
        return *ifInteger();
    case Kind::real:
        return integerFromReal(*ifReal());
    case Kind::text:
        return integerFromText(*ifText());
    case Kind::blob:
    case Kind::null:
        break;
    }
    return 0;
}

std::optional<SQLValue::Blob> SQLValue::dataValue() const
{
    // An empty blob reads as nothing, the same as a value of another kind.
    if (const Blob *bytes = ifBlob(); bytes && !bytes->empty())
        return *bytes;
    return std::nullopt;
}

double SQLValue::doubleValue() const
{
    switch (kind()) {
    case Kind::integer:
        return static_cast<double>(*ifInteger());
    case Kind::real:
        return *ifReal();
    case Kind::text:
        // A text for which parseCLocaleDouble returns no value reads as 0.
        return platform::parseCLocaleDouble(*ifText()).value_or(0);
    case Kind::blob:
    case Kind::null:
        break;
    }
    return 0;
}

bool SQLValue::operator==(const SQLValue &other) const
{
    // variant's == compares same-index payloads with their own ==, so double NaN != NaN.
    return m_storage == other.m_storage;
}

std::size_t SQLValue::hash() const noexcept
{
    std::size_t payload = 0;
    switch (kind()) {
    case Kind::integer:
        payload = std::hash<std::int64_t>{}(*ifInteger());
        break;
    case Kind::real: {
        const double value = *ifReal();
        // 0.0 and -0.0 are equal, so they must hash alike.
        payload = std::hash<double>{}(value == 0 ? 0.0 : value);
        break;
    }
    case Kind::text:
        payload = std::hash<std::string>{}(*ifText());
        break;
    case Kind::blob: {
        const Blob &bytes = *ifBlob();
        payload = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        break;
    }
    case Kind::null:
        break;
    }
    // Folds in the kind's index times a fixed constant, so two kinds whose payloads happen to hash
    // alike still get different hashes, and a null hashes to that product alone.
    return payload ^ (static_cast<std::size_t>(m_storage.index()) * 0x9E3779B97F4A7C15ULL);
}

} // namespace quillbrook
