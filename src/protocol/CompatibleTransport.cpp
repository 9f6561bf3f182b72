/*
 * Forwards connect, disconnect and send to the wrapped transport untouched, and passes each
 * received message through repaired(). repaired() parses only likely "initialize" requests and
 * drops capabilities.experimental when that member is not an object whose members are all strings.
 */
#include "protocol/CompatibleTransport.h"

#include "protocol/JsonRpc.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillbrook::protocol {

namespace {

// An empty object passes, since all_of over no members is true.
bool isObjectOfTexts(const nlohmann::json &value)
{
    return value.is_object()
        && std::all_of(value.begin(), value.end(), [](const nlohmann::json &member) { return member.is_string(); });
}

} // namespace

void CompatibleTransport::connect()
{
    m_base.connect();
}

void CompatibleTransport::disconnect()
{
    m_base.disconnect();
}

void CompatibleTransport::send(std::string_view message)
{
    m_base.send(message);
}

std::optional<std::string> CompatibleTransport::receive()
{
    std::optional<std::string> message = m_base.receive();
    // When the base yields nothing, that empty optional is returned as it is, without repair.
    if (message)
        *message = repaired(std::move(*message));
    return message;
}

std::string CompatibleTransport::repaired(std::string message)
{
    // Only a message that can be an "initialize" request is parsed at all.
    if (message.find("\"initialize\"") == std::string::npos)
        return message;
    // Too deep or too large to parse safely; such a message is refused downstream anyway.
    if (jsonrpc::excessOf(message) != jsonrpc::Excess::none)
        return message;
    // This parse does not throw: with no callback and exceptions off, invalid JSON yields a
    // discarded value.
    nlohmann::json document = nlohmann::json::parse(message, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return message;
    const auto method = document.find("method");
    if (method == document.end() || !method->is_string() || *method != "initialize")
        return message;
    const auto params = document.find("params");
    if (params == document.end() || !params->is_object())
        return message;
    const auto capabilities = params->find("capabilities");
    if (capabilities == params->end() || !capabilities->is_object())
        return message;
    const auto experimental = capabilities->find("experimental");
    // When the member is missing, or is already an object of texts, the message comes back byte
    // for byte as it arrived.
    if (experimental == capabilities->end() || isObjectOfTexts(*experimental))
        return message;
    capabilities->erase(experimental);
    // With default settings dump throws on invalid UTF-8 in strings. The untouched original is
    // then returned, so no exception escapes receive().
    try {
        return document.dump();
    } catch (...) {
        return message;
    }
}

} // namespace quillbrook::protocol
