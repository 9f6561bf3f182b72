#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace quillbrook::app {

// JSON as the client apps read it in install links and the extension manifest: compact, keys
// sorted (nlohmann's objects keep them so), slashes plain, characters outside ASCII as UTF-8.
inline QByteArray clientJson(const nlohmann::json &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace quillbrook::app
