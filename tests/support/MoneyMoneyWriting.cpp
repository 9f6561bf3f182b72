/*
 * Mimics traces a writer leaves on disk: a journal file next to the live database, and a changed
 * modification time on a file.
 */
#include "support/MoneyMoneyWriting.h"

#include "database/MoneyMoneyLocation.h"

#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace quillbrook::support {

void writeHotJournal(const std::filesystem::path &live)
{
    // SQLite's journal magic, then the rest of a header.
    std::ofstream(MoneyMoneyLocation{live}.journalURL(), std::ios::binary | std::ios::trunc)
        << std::string("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8) << std::string(504, '\0');
}

void nudgeModification(const std::filesystem::path &file)
{
    struct stat status{};
    if (stat(file.c_str(), &status) != 0)
        throw std::runtime_error("stat failed: " + file.string());
    timespec when = status.st_mtim;
    // The nanoseconds wrap inside 0 to 999999999: 999999999 becomes 0 with the seconds unchanged,
    // so the time still differs.
    when.tv_nsec = (when.tv_nsec + 1) % 1'000'000'000;
    const timespec times[2] = {when, when};
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed: " + file.string());
}

} // namespace quillbrook::support
