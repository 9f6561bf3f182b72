#pragma once

#include "protocol/Transport.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::protocol {

// Sits between the MCP server and the real transport and passes everything
// through unchanged, except that each received message goes through
// repaired(): some MCP clients put values other than texts into the
// "experimental" client capability of "initialize", which strict MCP
// implementations cannot read. Errors of the base reach the caller unchanged.
//
// receive() pulls from the base one message at a time, so a consumer that
// stops asking also stops the reading of the base.
class CompatibleTransport : public Transport {
public:
    // `base` must outlive the wrapper.
    explicit CompatibleTransport(Transport &base) : m_base(base) {}

    void connect() override;
    void disconnect() override;
    void send(std::string_view message) override;
    std::optional<std::string> receive() override;

    // An "initialize" request whose params.capabilities.experimental is
    // anything but an object of text values comes back without that member,
    // rewritten as compact JSON; every other message, and anything that is not
    // JSON, comes back exactly as given.
    static std::string repaired(std::string message);

private:
    Transport &m_base;
};

} // namespace quillbrook::protocol
