#pragma once

#include "database/PasswordStore.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillbrook {

// What the database object knows about the database it reads. The field names are the keys
// of its serialised form (camel case here; the tool layer writes them in snake case).
struct DatabaseStatus {
    // The live database file.
    std::string databasePath;
    // The live file's modification time as recorded when the current snapshot was taken,
    // to the nanosecond.
    std::chrono::system_clock::time_point databaseModified;
    // MoneyMoney's schema version ("PRAGMA user_version" of the snapshot).
    std::int64_t userVersion = 0;
    // userVersion is one of KnownSchema::userVersions.
    bool schemaVerified = false;
    // Where the password that opened the snapshot came from.
    PasswordSource passwordSource = PasswordSource::moneyMoneyKeychain;
    // The installed MoneyMoney's version; absent when none is installed where expected.
    std::optional<std::string> moneyMoneyVersion;

    bool operator==(const DatabaseStatus &) const = default;
};

} // namespace quillbrook
