// Raw DEFLATE as payment blobs carry it. The first two bytes of an input choose the room for the
// output (little-endian, up to 64 KiB), so both ends are reached: the stream's own end and a
// full output. The rest is the stream.

#include "FuzzCheck.h"

#include "platform/RawInflate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using quillbrook::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t room = data[0] | static_cast<std::size_t>(data[1]) << 8;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);

    // Exactly the room asked for, so a sanitizer sees any write beyond it.
    std::vector<std::uint8_t> output(room);
    const auto written = quillbrook::platform::rawInflate(stream, output);
    if (!written)
        return 0;
    check(*written <= room, "rawInflate reports no more bytes than the output holds");

    if (*written < room) {
        // The stream ended before the output was full: more room changes nothing.
        std::vector<std::uint8_t> larger(room + 4096);
        const auto again = quillbrook::platform::rawInflate(stream, larger);
        check(again && *again == *written, "a stream that ended decodes to the same length with more room");
        check(std::equal(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(*written), larger.begin()),
              "a stream that ended decodes to the same bytes with more room");
    }
    return 0;
}
