#pragma once

#include "banking/BalanceHistory.h"
#include "banking/Securities.h"
#include "banking/Transactions.h"
#include "database/DatabaseStatus.h"
#include "tools/CatalogLists.h"
#include "tools/RecordJson.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The reply envelope and the thin payload records that only give a tool's answer its top-level
// shape. The payloads that compute their content are in CatalogLists.h (list_accounts,
// list_categories) and QueryResultPayload.h (sql_query); search_transactions answers with the
// TransactionPage itself, and summarize_transactions, list_statements, list_payments and
// read_statement likewise answer with their query's record (Summary, StatementPage, PaymentPage,
// StatementText), each encoded by its recordJson() overload in RecordJson.h.
namespace quillbrook::tools {

// What every successful tool call answers: the payload's keys at the top level of one object,
// beside them "data_as_of", "warning" and "account_scope", each only when set.
struct Reply {
    // The payload record's JSON (recordJson() of it): an object.
    nlohmann::json payload = nlohmann::json::object();
    // The state of MoneyMoney's data the payload reflects.
    std::optional<std::chrono::system_clock::time_point> dataAsOf = {};
    std::optional<std::string> warning = {};
    std::optional<std::string> accountScope = {};
};

// The payload's members, then the envelope's three keys when set. Throws std::invalid_argument
// when the payload is not an object (a fault of the caller, never of the data).
nlohmann::json recordJson(const Reply &reply);

// "database_status": the status's keys and "quillbrook_version".
struct StatusReport {
    DatabaseStatus status;
};

nlohmann::json recordJson(const StatusReport &report);

// "get_transactions": {"transactions": [...]}, also when the list is empty.
struct TransactionDetailsList {
    std::vector<TransactionDetails> transactions;
};

nlohmann::json recordJson(const TransactionDetailsList &list);

// "balance_history": {"series": [...]}, also when the list is empty.
struct BalanceHistory {
    std::vector<BalanceSeries> series;
};

nlohmann::json recordJson(const BalanceHistory &history);

// "list_securities": {"securities": [...]}, also when the list is empty.
struct SecurityList {
    std::vector<Security> securities;
};

nlohmann::json recordJson(const SecurityList &list);

} // namespace quillbrook::tools
