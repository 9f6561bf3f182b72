#pragma once

#include "database/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::protocol {

// A failure of the channel itself (cannot connect, read or write), as opposed
// to a bad message, which is answered on the channel.
class TransportError : public Error {
public:
    explicit TransportError(std::string text) : m_text(std::move(text)) {}
    std::string description() const override { return m_text; }

private:
    std::string m_text;
};

// The transport ended the session itself: its client did not take what was written to it in
// time. description() says so in words a user reads in a log ("the client took nothing of its
// reply for 30 s …").
class ClientTooSlowError : public TransportError {
public:
    using TransportError::TransportError;
};

// The channel one MCP session runs on: whole JSON-RPC messages as bytes, in
// both directions. Transports leave the content of messages to the server.
//
// A server calls connect() once, then receive() until it yields no message,
// send() for each reply, and disconnect() at the end. send() and receive() may
// be called from different threads; disconnect() may be called from any thread
// and makes a waiting receive() return end of stream.
class Transport {
public:
    virtual ~Transport() = default;

    // Throws TransportError when the channel cannot be used.
    virtual void connect() = 0;
    // Never throws; calling it again does nothing.
    virtual void disconnect() = 0;
    // Sends one whole message; throws TransportError when it cannot be written.
    virtual void send(std::string_view message) = 0;
    // Waits for the next message. std::nullopt means the peer ended the stream
    // (or disconnect() was called); a read failure throws TransportError.
    virtual std::optional<std::string> receive() = 0;
};

} // namespace quillbrook::protocol
