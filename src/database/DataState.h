#pragma once

#include <chrono>
#include <optional>

namespace quillbrook {

// What the database object held when an operation ended, taken in that operation's own turn: the
// state of the data its result came from, which a reply states beside the result. Taken later, in
// a turn of its own, it would wait behind every operation queued meanwhile and could describe a
// newer snapshot, or none after an idle close.
struct DataState {
    // The live file's modification time as last found to match the snapshot; nothing before the
    // first successful open.
    std::optional<std::chrono::system_clock::time_point> asOf;
    // True while no connection is held; else whether the connection's user version is known.
    bool schemaVerified = true;

    bool operator==(const DataState &) const = default;
};

} // namespace quillbrook
