#pragma once

#include <filesystem>

namespace quillbrook::support {

// What MoneyMoney leaves while it writes, for tests of the waits for it.

// A rollback journal beside the live database that still has to be played back (a hot journal):
// no consistent copy can be taken while it is there.
void writeHotJournal(const std::filesystem::path &live);
// Moves the file's modification time by a nanosecond, as a write would.
void nudgeModification(const std::filesystem::path &file);

} // namespace quillbrook::support
