#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillbrook {

// One SQLite value: integer, real, text, blob or null, as SQLite stores them.
class SQLValue {
public:
    enum class Kind { integer, real, text, blob, null };
    using Blob = std::vector<std::uint8_t>;
    struct Null {
        bool operator==(const Null &) const = default;
    };
    // Alternatives in the order of Kind.
    using Storage = std::variant<std::int64_t, double, std::string, Blob, Null>;

    SQLValue(); // null

    static SQLValue integer(std::int64_t value);
    static SQLValue real(double value);
    static SQLValue text(std::string value);
    static SQLValue blob(Blob value);
    static SQLValue null();

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }
    const Storage &storage() const { return m_storage; }

    // The payload when the value is of that kind, else nullptr.
    const std::int64_t *ifInteger() const { return std::get_if<std::int64_t>(&m_storage); }
    const double *ifReal() const { return std::get_if<double>(&m_storage); }
    const std::string *ifText() const { return std::get_if<std::string>(&m_storage); }
    const Blob *ifBlob() const { return std::get_if<Blob>(&m_storage); }

    // The readers of row mappers. None of them fails.
    //
    // intValue: an integer as is; a finite real truncated toward zero when that fits 64 bits;
    // a text of an optional sign and ASCII digits only, within 64 bits; everything else
    // (blob, null, other texts, NaN, infinite or out-of-range reals) 0.
    std::int64_t intValue() const;
    // dataValue: the bytes of a blob of at least one byte; nothing for anything else.
    std::optional<Blob> dataValue() const;
    // doubleValue: an integer converted, a real unchanged, a text that is entirely one finite
    // floating-point number in the C locale's strtod syntax (not empty, no leading blank);
    // everything else 0.
    double doubleValue() const;
    // nonEmptyText: a text of at least one byte; nothing for anything else.
    std::optional<std::string> nonEmptyText() const
    {
        const std::string *text = ifText();
        if (!text || text->empty())
            return std::nullopt;
        return *text;
    }

    // Same kind and equal payload; reals compare as numbers, so NaN equals nothing.
    bool operator==(const SQLValue &other) const;

    std::size_t hash() const noexcept;

private:
    explicit SQLValue(Storage storage) : m_storage(std::move(storage)) {}

    Storage m_storage;
};


} // namespace quillbrook

template <>
struct std::hash<quillbrook::SQLValue> {
    std::size_t operator()(const quillbrook::SQLValue &value) const noexcept { return value.hash(); }
};
