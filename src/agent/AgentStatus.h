#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::agent {

// How the running agent describes itself to the app: its version, the app
// folder and build it runs from, whether its executable has been replaced on
// disk since, and the MCP clients it serves. The JSON form is the whole
// contract between agent and app.
struct AgentStatus {
    // A moment held as seconds (with fraction) like the platform's dates, so
    // every JSON number can be read back.
    using Date = std::chrono::sys_time<std::chrono::duration<double>>;

    // 2001-01-01 00:00:00 UTC: dates travel as seconds since this moment.
    static constexpr Date referenceDate{std::chrono::duration<double>(978'307'200.0)};

    struct Session {
        std::string client;
        Date started;

        bool operator==(const Session &) const = default;
    };

    std::string version;
    // Oldest first.
    std::vector<Session> sessions;
    std::optional<std::string> bundlePath;
    std::optional<std::string> build;
    // The agent sets it to true or leaves it out, never false.
    std::optional<bool> replaced;
    // How many sessions the agent serves beyond those in `sessions`, which it cuts so that its
    // answer fits one frame; absent when all are listed.
    std::optional<std::size_t> moreSessions{};

    // The encoded size the agent keeps its status within: half a frame, so the reply around it
    // and the longest program folder still fit.
    static constexpr std::size_t maxEncodedBytes = 512 * 1024;

    // All the sessions the agent serves, listed or not.
    std::size_t sessionCount() const { return sessions.size() + moreSessions.value_or(0); }

    // This status with as many of its oldest sessions as keep encode() within `maxBytes`; the
    // others are counted in moreSessions.
    AgentStatus fitted(std::size_t maxBytes = maxEncodedBytes) const;

    bool operator==(const AgentStatus &) const = default;

    // The JSON object: "version", "sessions" (each with "client" and
    // "started"), then "bundlePath", "build", "replaced" and "moreSessions"
    // only when present.
    nlohmann::ordered_json toJson() const;
    // toJson() as text, members in that order. Invalid UTF-8 in texts is
    // replaced, so encoding never fails.
    std::string encode() const;

    // Reads the JSON object: "version" and "sessions" are required, the other
    // four optional (null reads as absent), unknown members are ignored.
    // Nothing when a required member is missing or a member has the wrong
    // type.
    static std::optional<AgentStatus> fromJson(const nlohmann::json &object);
    // Reads encoded bytes; nothing also for empty data and for anything that
    // is not one JSON object.
    static std::optional<AgentStatus> decode(std::string_view data);
};

} // namespace quillbrook::agent
