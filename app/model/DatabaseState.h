#pragma once

#include "database/DatabaseStatus.h"

#include <QString>

#include <optional>

namespace quillbrook::app {

// Where the setup model's database check stands: unchecked → checking → ready or failed.
struct DatabaseState {
    enum class Kind { ready, failed, unchecked, checking };

    Kind kind = Kind::unchecked;
    // ready: the database's status and the row counts of its accounts and transactions.
    std::optional<DatabaseStatus> status;
    long long accounts = 0;
    long long transactions = 0;
    // failed: the text the window shows unchanged.
    QString failure;

    static DatabaseState ready(DatabaseStatus status, long long accounts, long long transactions)
    {
        return DatabaseState{Kind::ready, std::move(status), accounts, transactions, {}};
    }
    static DatabaseState failed(QString text) { return DatabaseState{Kind::failed, {}, 0, 0, std::move(text)}; }
    static DatabaseState unchecked() { return {}; }
    static DatabaseState checking() { return DatabaseState{Kind::checking, {}, 0, 0, {}}; }

    bool operator==(const DatabaseState &) const = default;
};

} // namespace quillbrook::app
