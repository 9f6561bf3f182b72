#include "platform/RawInflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace quillbrook::platform {

namespace {

// zlib counts in uInt; larger buffers are handed over in pieces of at most this size.
constexpr std::size_t maximumChunk = std::numeric_limits<uInt>::max();

class Inflater {
public:
    Inflater() { m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    bool ready() const { return m_ready; }
    z_stream &stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

} // namespace

std::optional<std::size_t> rawInflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    if (output.empty())
        return 0;
    Inflater inflater;
    if (!inflater.ready())
        return std::nullopt;
    z_stream &stream = inflater.stream();

    std::size_t inputUsed = 0;  // bytes handed to zlib so far
    std::size_t outputUsed = 0; // room handed to zlib so far
    while (true) {
        if (stream.avail_in == 0 && inputUsed < input.size()) {
            const std::size_t chunk = std::min(input.size() - inputUsed, maximumChunk);
            // zlib never writes through next_in; the cast only satisfies its older prototype.
            stream.next_in = const_cast<Bytef *>(input.data() + inputUsed);
            stream.avail_in = static_cast<uInt>(chunk);
            inputUsed += chunk;
        }
        if (stream.avail_out == 0) {
            if (outputUsed == output.size())
                return output.size();
            const std::size_t chunk = std::min(output.size() - outputUsed, maximumChunk);
            stream.next_out = output.data() + outputUsed;
            stream.avail_out = static_cast<uInt>(chunk);
            outputUsed += chunk;
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            return outputUsed - stream.avail_out;
        if (status == Z_OK)
            continue;
        // Z_BUF_ERROR: no progress was possible. With room left that means the input ran out
        // before the end of the stream. Every other status is corrupt data or a zlib failure.
        if (status == Z_BUF_ERROR && stream.avail_out == 0 && outputUsed == output.size())
            return output.size();
        return std::nullopt;
    }
}

} // namespace quillbrook::platform
