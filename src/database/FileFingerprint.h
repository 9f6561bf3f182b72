#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillbrook {

// One state of the live database file, from one stat: a write by MoneyMoney
// changes the size or the modification time, a replacement the inode.
struct FileFingerprint {
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::uint64_t inode = 0;

    // The modification time.
    std::chrono::system_clock::time_point modificationDate() const
    {
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(modifiedSeconds) + std::chrono::nanoseconds(modifiedNanoseconds)));
    }

    bool operator==(const FileFingerprint &) const = default;
};

} // namespace quillbrook

template <>
struct std::hash<quillbrook::FileFingerprint> {
    std::size_t operator()(const quillbrook::FileFingerprint &fingerprint) const noexcept
    {
        std::size_t seed = 0;
        auto mix = [&seed](std::uint64_t value) {
            seed ^= std::hash<std::uint64_t>{}(value) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
        };
        mix(static_cast<std::uint64_t>(fingerprint.size));
        mix(static_cast<std::uint64_t>(fingerprint.modifiedSeconds));
        mix(static_cast<std::uint64_t>(fingerprint.modifiedNanoseconds));
        mix(fingerprint.inode);
        return seed;
    }
};
