#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillbrook {

// Reads MoneyMoney's payment blobs: the Protocol Buffers wire format with two wire types of
// MoneyMoney's own, 6 (a compressed field) and 7 (a 16-byte identifier), into a flat list of
// numbered fields without any schema. Parsing and lookups never throw; every fault yields no
// value.
class MMProtobuf {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The value of one field, by wire type.
    struct Varint { // 0
        std::uint64_t value = 0;
        bool operator==(const Varint &) const = default;
    };
    struct Double { // 1, little-endian IEEE 754
        double value = 0;
        bool operator==(const Double &) const = default;
    };
    struct Data { // 2, length-delimited bytes
        Bytes value;
        bool operator==(const Data &) const = default;
    };
    struct Fixed32 { // 5, little-endian
        std::uint32_t value = 0;
        bool operator==(const Fixed32 &) const = default;
    };
    struct Compressed { // 6, raw DEFLATE data and the announced uncompressed size
        Bytes data;
        std::uint64_t size = 0; // at most INT64_MAX
        bool operator==(const Compressed &) const = default;
    };
    struct Uuid { // 7
        std::array<std::uint8_t, 16> value{};
        bool operator==(const Uuid &) const = default;
    };
    using Value = std::variant<Varint, Double, Data, Fixed32, Compressed, Uuid>;

    struct Field {
        std::uint64_t number = 0;
        Value value;
        bool operator==(const Field &) const = default;
    };

    // Largest uncompressed size that inflated() decodes (0x3ffffff bytes).
    static constexpr std::uint64_t maximumInflatedSize = 67108863;

    // The fields in blob order; an empty blob gives no fields. No value when the blob is not well
    // formed: it ends inside a field, a varint has more than ten bytes, a wire type is 3 or 4
    // (the group markers of Protocol Buffers), a length reaches past the end, the size of a
    // compressed field runs past the field, or a length or size does not fit a signed 64-bit
    // integer.
    static std::optional<MMProtobuf> parse(std::span<const std::uint8_t> blob);

    const std::vector<Field> &fields() const { return m_fields; }

    // The value of the first field with the number.
    std::optional<Value> first(std::uint64_t number) const;
    // The first field with the number as text, only when it is Data holding valid, non-empty
    // UTF-8 (later fields with the number are not consulted).
    std::optional<std::string> string(std::uint64_t number) const;
    // The first field with the number decompressed, only when it is Compressed with data and a
    // size of 1 to maximumInflatedSize, and the data decodes to at least that many bytes (the
    // first `size` bytes are the result).
    std::optional<Bytes> inflated(std::uint64_t number) const;

private:
    const Value *firstValue(std::uint64_t number) const;

    std::vector<Field> m_fields;
};

} // namespace quillbrook
