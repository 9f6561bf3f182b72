/*
 * Parses a protobuf-style blob into a flat list of fields, kept in their order. Beyond varint,
 * 64-bit, length-delimited and 32-bit values, wire type 6 carries a declared uncompressed size
 * followed by DEFLATE data, and wire type 7 carries a 16-byte UUID. parse reads key after key to
 * the exact end of the blob, and any malformed or truncated field fails the whole blob. Lookups
 * return the first field with a number. string and inflated add checks on top of that lookup.
 */
#include "formats/MMProtobuf.h"

#include "platform/RawInflate.h"

#include <bit>
#include <cstring>
#include <limits>

namespace quillbrook {

namespace {

// Lengths above this are refused, so any length accepted also fits a signed 64-bit integer.
constexpr std::uint64_t signedLimit = std::numeric_limits<std::int64_t>::max();

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_position == m_bytes.size(); }
    std::size_t position() const { return m_position; }
    // This never underflows: varint advances only after atEnd says a byte is left, and take
    // advances only after checking remaining.
    std::size_t remaining() const { return m_bytes.size() - m_position; }

    // A base-128 varint of at most ten bytes; bits beyond the 64th are dropped.
    std::optional<std::uint64_t> varint()
    {
        std::uint64_t value = 0;
        // Ten bytes carry 63 bits in the first nine plus bit 63 in the tenth. For example, 0x96
        // 0x01 gives 0x16 | (1 << 7) = 150.
        for (int index = 0; index < 10; ++index) {
            if (atEnd())
                return std::nullopt;
            const std::uint8_t byte = m_bytes[m_position++];
            const int shift = 7 * index;
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift; // shift 63 keeps the lowest bit only
            if ((byte & 0x80) == 0)
                return value;
        }
        // All ten bytes had the continuation bit set, so the varint would run past 64 bits and is
        // refused.
        return std::nullopt;
    }

    // A varint that is a length or size: it must fit a signed 64-bit integer.
    std::optional<std::uint64_t> length()
    {
        const auto value = varint();
        if (!value || *value > signedLimit)
            return std::nullopt;
        return value;
    }

    std::optional<std::span<const std::uint8_t>> take(std::uint64_t count)
    {
        // The count is checked against the bytes left before it is narrowed to size_t, so the cast
        // below never truncates.
        if (count > remaining())
            return std::nullopt;
        const auto result = m_bytes.subspan(m_position, static_cast<std::size_t>(count));
        m_position += static_cast<std::size_t>(count);
        return result;
    }

    template <std::size_t Count>
    std::optional<std::uint64_t> littleEndian()
    {
        const auto bytes = take(Count);
        if (!bytes)
            return std::nullopt;
        std::uint64_t value = 0;
        // The bytes are assembled lowest first. For example, 01 02 00 00 gives 0x0201.
        for (std::size_t index = 0; index < Count; ++index)
            value |= static_cast<std::uint64_t>((*bytes)[index]) << (8 * index);
        return value;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Returns nullopt for truncated data or a wire type it does not know. The reader may already have
// advanced by then, but parse then drops the whole result.
std::optional<MMProtobuf::Value> readValue(Reader &reader, unsigned wireType)
{
    using Bytes = MMProtobuf::Bytes;
    switch (wireType) {
    case 0:
        if (const auto value = reader.varint())
            return MMProtobuf::Varint{*value};
        return std::nullopt;
    case 1:
        if (const auto bits = reader.littleEndian<8>())
            return MMProtobuf::Double{std::bit_cast<double>(*bits)};
        return std::nullopt;
    case 2: {
        const auto count = reader.length();
        const auto bytes = count ? reader.take(*count) : std::nullopt;
        if (!bytes)
            return std::nullopt;
        return MMProtobuf::Data{Bytes(bytes->begin(), bytes->end())};
    }
    case 5:
        if (const auto value = reader.littleEndian<4>())
            return MMProtobuf::Fixed32{static_cast<std::uint32_t>(*value)};
        return std::nullopt;
    case 6: {
        const auto count = reader.length();
        const auto field = count ? reader.take(*count) : std::nullopt;
        if (!field)
            return std::nullopt;
        // The inner varint is read only within the field's own span. For example, the field 05 E8
        // 07 61 62 63 gives size 1000 (0x68 + 7 << 7) and three compressed bytes.
        Reader inner(*field);
        const auto size = inner.length();
        if (!size)
            return std::nullopt;
        // The compressed data may be empty here. inflated refuses it later.
        const auto data = field->subspan(inner.position());
        return MMProtobuf::Compressed{Bytes(data.begin(), data.end()), *size};
    }
    case 7: {
        const auto bytes = reader.take(16);
        if (!bytes)
            return std::nullopt;
        MMProtobuf::Uuid uuid;
        std::memcpy(uuid.value.data(), bytes->data(), 16);
        return uuid;
    }
    default: // 3 and 4: the group markers of Protocol Buffers
        return std::nullopt;
    }
}

// Strict UTF-8 (Unicode Table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(const MMProtobuf::Bytes &bytes)
{
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::uint8_t first = bytes[position];
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        // low and high bound only the second byte. For example, E0 80 80 fails because E0 needs at
        // least A0, and ED A0 80 fails because ED allows at most 9F.
        if (first < 0x80)
            length = 1;
        else if (first >= 0xC2 && first <= 0xDF)
            length = 2;
        else if (first == 0xE0)
            length = 3, low = 0xA0;
        else if (first == 0xED)
            length = 3, high = 0x9F;
        else if (first >= 0xE1 && first <= 0xEF)
            length = 3;
        else if (first == 0xF0)
            length = 4, low = 0x90;
        else if (first == 0xF4)
            length = 4, high = 0x8F;
        else if (first >= 0xF1 && first <= 0xF3)
            length = 4;
        else
            return false;
        // Comparing against the bytes left avoids overflow in position + length. A sequence cut
        // off at the end fails.
        if (length > bytes.size() - position)
            return false;
        for (std::size_t index = 1; index < length; ++index) {
            const std::uint8_t next = bytes[position + index];
            const std::uint8_t minimum = index == 1 ? low : 0x80;
            const std::uint8_t maximum = index == 1 ? high : 0xBF;
            if (next < minimum || next > maximum)
                return false;
        }
        position += length;
    }
    return true;
}

} // namespace

std::optional<MMProtobuf> MMProtobuf::parse(std::span<const std::uint8_t> blob)
{
    MMProtobuf result;
    Reader reader(blob);
    while (!reader.atEnd()) {
        const auto key = reader.varint();
        if (!key)
            return std::nullopt;
        // The low three bits are the wire type and the rest is the field number. For example, key
        // 0x12 is field 2, wire type 2.
        auto value = readValue(reader, static_cast<unsigned>(*key & 7));
        if (!value)
            return std::nullopt;
        // Repeated field numbers are all kept, in order. Only lookups pick the first.
        result.m_fields.push_back({*key >> 3, std::move(*value)});
    }
    return result;
}

// This is a linear scan, so the first occurrence wins even when a later field has the type the
// caller wants.
const MMProtobuf::Value *MMProtobuf::firstValue(std::uint64_t number) const
{
    for (const Field &field : m_fields) {
        if (field.number == number)
            return &field.value;
    }
    return nullptr;
}

std::optional<MMProtobuf::Value> MMProtobuf::first(std::uint64_t number) const
{
    const Value *value = firstValue(number);
    return value ? std::optional<Value>(*value) : std::nullopt;
}

std::optional<std::string> MMProtobuf::string(std::uint64_t number) const
{
    const Value *value = firstValue(number);
    const Data *data = value ? std::get_if<Data>(value) : nullptr;
    // A field of another type, empty data and invalid UTF-8 all give nullopt, the same as an
    // absent field.
    if (!data || data->value.empty() || !isValidUTF8(data->value))
        return std::nullopt;
    return std::string(data->value.begin(), data->value.end());
}

std::optional<MMProtobuf::Bytes> MMProtobuf::inflated(std::uint64_t number) const
{
    const Value *value = firstValue(number);
    const Compressed *compressed = value ? std::get_if<Compressed>(value) : nullptr;
    if (!compressed || compressed->data.empty() || compressed->size < 1 || compressed->size > maximumInflatedSize)
        return std::nullopt;
    // DEFLATE expands at most 1032-fold (a 258-byte match coded in two bits): a size the data
    // cannot reach fails before a buffer of that size is allocated, so a few corrupt bytes
    // cannot claim 64 MB each.
    constexpr std::uint64_t maximumDeflateRatio = 1032;
    // For example, 10 compressed bytes may declare at most 10,320 bytes of output.
    if (compressed->size > compressed->data.size() * maximumDeflateRatio)
        return std::nullopt;
    Bytes buffer(static_cast<std::size_t>(compressed->size), 0);
    const auto written = platform::rawInflate(compressed->data, buffer);
    // Output shorter than the declared size is refused too, so a returned buffer never holds
    // unwritten zero bytes.
    if (!written || *written != buffer.size())
        return std::nullopt;
    return buffer;
}

} // namespace quillbrook
