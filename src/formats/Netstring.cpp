#include "formats/Netstring.h"

#include "platform/CLocaleNumber.h"

#include <limits>

namespace quillbrook::Netstring {

namespace {

// The length text of an item: an optional sign and one or more ASCII digits within the signed
// 64-bit range, not negative (minus zero is zero).
std::optional<std::uint64_t> itemLength(std::span<const std::uint8_t> text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.subspan(1);
    }
    if (text.empty())
        return std::nullopt;
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    for (const std::uint8_t byte : text) {
        if (byte < '0' || byte > '9')
            return std::nullopt;
        value = value * 10 + (byte - '0');
        // Checked after every digit, so the value stays far below the unsigned limit.
        if (value > limit)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

// Bounds of the second byte of a UTF-8 sequence by its lead byte (Unicode Table 3-7); the later
// continuation bytes are always 0x80-0xBF.
struct Lead {
    int length; // 0: the byte cannot start a sequence
    std::uint8_t low;
    std::uint8_t high;
};

Lead lead(std::uint8_t byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

std::vector<Bytes> pairsOrEmpty(std::span<const std::uint8_t> data)
{
    auto list = items(data);
    if (!list || list->size() % 2 != 0)
        return {};
    return std::move(*list);
}

} // namespace

std::optional<std::vector<Bytes>> items(std::span<const std::uint8_t> data)
{
    std::vector<Bytes> result;
    std::size_t position = 0;
    while (position < data.size()) {
        std::size_t colon = position;
        while (colon < data.size() && data[colon] != ':')
            ++colon;
        if (colon == data.size())
            return std::nullopt;
        const auto length = itemLength(data.subspan(position, colon - position));
        if (!length)
            return std::nullopt;
        const std::size_t payload = colon + 1;
        // The terminator at payload + length must lie inside the input; compared without
        // adding, so lengths near the top of the range cannot wrap.
        const std::size_t available = data.size() - payload;
        if (*length >= available || data[payload + *length] != ',')
            return std::nullopt;
        result.emplace_back(data.begin() + payload, data.begin() + payload + *length);
        position = payload + *length + 1;
    }
    return result;
}

Dictionary dictionary(std::span<const std::uint8_t> data)
{
    Dictionary result;
    const std::vector<Bytes> list = pairsOrEmpty(data);
    for (std::size_t index = 0; index + 1 < list.size(); index += 2)
        result.insert_or_assign(utf8(list[index]), list[index + 1]);
    return result;
}

std::vector<Money> amounts(std::span<const std::uint8_t> data)
{
    std::vector<Money> result;
    const std::vector<Bytes> list = pairsOrEmpty(data);
    for (std::size_t index = 0; index + 1 < list.size(); index += 2) {
        const auto amount = platform::parseCLocaleDouble(utf8(list[index]));
        if (amount)
            result.emplace_back(*amount, utf8(list[index + 1]));
    }
    return result;
}

std::optional<std::string> uuid(const Dictionary &dictionary, const std::string &key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.size() != 16)
        return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        text += digits[found->second[index] >> 4];
        text += digits[found->second[index] & 0x0F];
    }
    return text;
}

std::optional<std::string> string(const Dictionary &dictionary, const std::string &key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.empty())
        return std::nullopt;
    return utf8(found->second);
}

std::string utf8(std::span<const std::uint8_t> bytes)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::uint8_t first = bytes[position];
        if (first < 0x80) {
            text += static_cast<char>(first);
            ++position;
            continue;
        }
        const Lead sequence = lead(first);
        // Length of the longest well-formed prefix of a sequence that starts here.
        std::size_t valid = sequence.length == 0 ? 0 : 1;
        while (valid > 0 && valid < static_cast<std::size_t>(sequence.length) && position + valid < bytes.size()) {
            const std::uint8_t next = bytes[position + valid];
            const bool fits = valid == 1 ? next >= sequence.low && next <= sequence.high : next >= 0x80 && next <= 0xBF;
            if (!fits)
                break;
            ++valid;
        }
        if (sequence.length != 0 && valid == static_cast<std::size_t>(sequence.length)) {
            text.append(reinterpret_cast<const char *>(bytes.data() + position), valid);
            position += valid;
        } else {
            // One replacement per maximal ill-formed subpart, at least one byte.
            text += replacement;
            position += valid == 0 ? 1 : valid;
        }
    }
    return text;
}

} // namespace quillbrook::Netstring
