/*
 * Encodes the reply envelope and the thin payload records as JSON. recordJson(Reply) copies an
 * object payload and adds the three envelope keys beside its own keys. The other overloads put an
 * already encoded record or list under one fixed key.
 */
#include "tools/Payloads.h"

#include "database/Version.h"

#include <stdexcept>

namespace quillbrook::tools {

nlohmann::json recordJson(const Reply &reply)
{
    if (!reply.payload.is_object())
        throw std::invalid_argument("a reply's payload must be a JSON object");
    nlohmann::json json = reply.payload;
    setIfPresent(json, "data_as_of", reply.dataAsOf);
    setIfPresent(json, "warning", reply.warning);
    setIfPresent(json, "account_scope", reply.accountScope);
    return json;
}

nlohmann::json recordJson(const StatusReport &report)
{
    nlohmann::json json = recordJson(report.status);
    // Written after the status's keys, so this assignment replaces any status key of the same
    // name.
    json["quillbrook_version"] = kVersion;
    return json;
}

nlohmann::json recordJson(const TransactionDetailsList &list)
{
    return nlohmann::json{{"transactions", recordJson(list.transactions)}};
}

nlohmann::json recordJson(const BalanceHistory &history)
{
    return nlohmann::json{{"series", recordJson(history.series)}};
}

nlohmann::json recordJson(const SecurityList &list)
{
    return nlohmann::json{{"securities", recordJson(list.securities)}};
}

} // namespace quillbrook::tools
