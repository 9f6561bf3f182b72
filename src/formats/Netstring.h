#pragma once

#include "database/Money.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

// Strict decoders of the netstrings in which MoneyMoney keeps account balances and the userdata
// of account groups, accounts and categories. A netstring item is a decimal length, ":", that
// many payload bytes and ","; items follow each other without separators. None of these
// functions throws: malformed input yields no value or an empty result.
namespace Netstring {

using Bytes = std::vector<std::uint8_t>;
// Key-value form: text keys to the raw value bytes.
using Dictionary = std::map<std::string, Bytes>;

// The payloads of the items that cover the input exactly; the empty input gives an empty list.
// No value on any framing fault, never a partial list.
std::optional<std::vector<Bytes>> items(std::span<const std::uint8_t> data);

// Items taken in pairs as key (UTF-8, invalid sequences replaced by U+FFFD) and value; a later
// pair replaces an earlier one with the same key. Empty on a framing fault or an odd item count.
Dictionary dictionary(std::span<const std::uint8_t> data);

// Items taken in pairs as amount text and currency text; an amount text that is not a complete
// number in the C locale drops only its pair. Amounts are rounded (Money's constructor). Empty
// on a framing fault or an odd item count.
std::vector<Money> amounts(std::span<const std::uint8_t> data);

// The value of the key when it is exactly 16 bytes, as a lower-case UUID text
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; otherwise no value.
std::optional<std::string> uuid(const Dictionary &dictionary, const std::string &key);

// The value of the key as UTF-8 text (invalid sequences replaced by U+FFFD) when it is present
// and not empty; otherwise no value.
std::optional<std::string> string(const Dictionary &dictionary, const std::string &key);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8(std::span<const std::uint8_t> bytes);

} // namespace Netstring

} // namespace quillbrook
