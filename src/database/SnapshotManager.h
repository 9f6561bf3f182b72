#pragma once

#include "database/FileFingerprint.h"
#include "database/MoneyMoneyLocation.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillbrook {

// A private copy of the live database, consistent as of `fingerprint`.
struct Snapshot {
    std::filesystem::path url;
    // The live file's fingerprint just before the copy, found unchanged just after.
    FileFingerprint fingerprint;

    bool operator==(const Snapshot &) const = default;
};

// Makes copy-on-write copies of MoneyMoney's live database in a snapshot folder
// that several processes may share, only while MoneyMoney is not writing, and
// removes copies left by processes that no longer run. Keeps no state; every
// member function may run on any thread.
class SnapshotManager {
public:
    // Copies `source` to the new file `target`: 0 or an errno value, leaving no
    // target on failure.
    using CloneFunction = std::function<int(const std::string &source, const std::string &target)>;

    SnapshotManager(MoneyMoneyLocation location, std::filesystem::path directory);

    MoneyMoneyLocation location;
    std::filesystem::path directory;
    // Pause between two tries while MoneyMoney writes.
    std::chrono::nanoseconds retryInterval = std::chrono::milliseconds(200);
    // How a copy is made; platform::cloneFile unless a test needs to step in.
    CloneFunction clone;

    // "io.corvantis.quillbrook/snapshots" in the user's cache folder.
    static std::filesystem::path defaultDirectory();
    // The name of the folder of our own in the cache folder; when the snapshot folder is in such a
    // folder, that one is held to the same rules.
    static constexpr std::string_view ownFolderName = "io.corvantis.quillbrook";

    // The live file's fingerprint. Throws SnapshotError, and DatabaseFileError when the live
    // path is no regular file.
    FileFingerprint fingerprint() const;

    // Creates the snapshot folder (mode 0700, owned by this user, not a link; made
    // private again when it lets others in; the same for the folder holding it
    // when that is named ownFolderName; links further up are followed),
    // removes orphaned copies, then tries to copy until a consistent copy is
    // made or `timeout` (on the continuous clock) has passed, pausing
    // `retryInterval` between tries. Throws SnapshotError (busy when no try
    // succeeded in time), DatabaseFileError, SnapshotFolderError, or
    // CancellationError when `stop` is requested during a pause.
    Snapshot makeSnapshot(std::chrono::nanoseconds timeout, std::stop_token stop = {}) const;

    // Deletes the snapshot's file; a failure is ignored.
    void discard(const Snapshot &snapshot) const;
    // Removes the copies left by processes that no longer run, when the snapshot folder exists
    // and is this user's private folder; touches nothing else and never throws. Every program
    // does so when it starts: a process killed between copying and scrubbing leaves a copy that
    // still holds every secret, which should not wait for the next copy to be removed.
    void removeLeftovers() const;

private:
    bool journalIsHot() const;
    std::optional<Snapshot> attempt() const;
    void removeOrphans() const;
    void prepareDirectory() const;
};

} // namespace quillbrook
