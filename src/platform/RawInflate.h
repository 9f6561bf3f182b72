#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillbrook::platform {

// Decodes a raw DEFLATE stream (RFC 1951: no zlib header, no checksum) into `output`, stopping
// when the stream ends or `output` is full, whichever comes first; never writes beyond `output`.
// Returns the number of bytes written, or no value when the data is not valid DEFLATE, the input
// ends before the stream does while `output` still has room, or zlib fails.
std::optional<std::size_t> rawInflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

} // namespace quillbrook::platform
