#pragma once

// Real processes for the tests of quillbrook-mcp and the background agent: a private home with a
// sample MoneyMoney database, a private keyring holding its password, the two programs started
// as children with exactly that environment, and MCP sessions spoken over their pipes.

#include "support/PrivateKeyring.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillbrook::agenttest {

using nlohmann::json;

// No wait of these tests lasts longer; a broken program fails a test instead of hanging it.
inline constexpr std::chrono::seconds failSafe{60};

// The built programs (empty when the build has none).
std::string mcpProgram();
std::string appProgram();
std::string probeProgram();
std::string activationProgram();
std::string nodeProgram();
std::string testsFolder();

// A started child process with pipes to its standard input, output and error (each optional).
class Process {
public:
    struct Options {
        std::vector<std::string> arguments; // argument zero first
        std::string program;                // the file to run; arguments[0] when empty
        std::vector<std::string> environment;
        bool pipeInput = true;
        bool pipeOutput = true;
        bool pipeError = true;
        // Standard input closed instead of piped or /dev/null.
        bool closeInput = false;
    };

    explicit Process(const Options &options);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return m_pid; }

    void write(const std::string &bytes);
    void writeLine(const std::string &line) { write(line + "\n"); }
    // The next line of standard output (without "\n"); nothing at its end. Throws after failSafe.
    std::optional<std::string> readLine();
    void closeInput();
    // All of standard error up to its end (waits for it).
    std::string readError();

    // The wait status once the process ended, or nothing after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = failSafe);
    // The exit code; fails the test when the process did not exit normally in time.
    int exitCode(std::chrono::milliseconds timeout = failSafe);
    bool running();
    void kill(int signal);

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    int m_error = -1;
    std::string m_buffer;
    bool m_reaped = false;
    int m_status = 0;
};

// One MCP client session over a process's standard streams, raw JSON-RPC lines.
class McpSession {
public:
    explicit McpSession(Process &process) : m_process(process) {}

    // Sends a request and returns its response (responses to other ids are skipped).
    json request(const std::string &method, const json &params = json::object());
    // "initialize" with this protocol version, then "notifications/initialized"; the result.
    json initialize(const std::string &protocolVersion = "2025-06-18");
    // "tools/call": the call-tool result (fails the test on a protocol error).
    json callTool(const std::string &name, const json &arguments = json::object());

private:
    Process &m_process;
    long m_nextId = 1;
};

// The sample database and its password, written once per test program.
class SampleData {
public:
    // The folder that holds the sample home (MoneyMoney's folders under it).
    static const std::filesystem::path &templateHome();
};

// The world of one test: a short private folder with home/ (a copy of the sample home), run/
// (XDG_RUNTIME_DIR), config/ (XDG_CONFIG_HOME), tmp/ (TMPDIR) and programs/, and a private
// keyring that holds the sample password. Removed at the end.
class TestWorld {
public:
    // Where the session bus with the keyring on it listens.
    enum class SessionBus {
        ownFolder,     // in a folder of its own, named by DBUS_SESSION_BUS_ADDRESS alone
        runtimeFolder, // also named so, at run/bus, where desktop sessions put theirs
        none,          // no bus and no keyring at all
    };

    explicit TestWorld(SessionBus bus = SessionBus::ownFolder);
    ~TestWorld();
    TestWorld(const TestWorld &) = delete;
    TestWorld &operator=(const TestWorld &) = delete;

    const std::filesystem::path &folder() const { return m_folder; }
    std::filesystem::path socketPath() const;

    // NAME=value entries for the programs, `extra` on top.
    std::vector<std::string> environment(const std::vector<std::string> &extra = {}) const;

    // Replaces the database password in the world's keyring.
    void storePassword(const std::string &password) const;

    // Writes the preferences file.
    void setPreferences(const json &values) const;
    void allowSQL(bool allowed) const;

    // A copy of `program` under `name` in a folder of its own inside the world (`folder` names it).
    std::filesystem::path copyProgram(const std::string &program, const std::string &folder,
                                      const std::string &name) const;

    // Starts quillbrook-mcp with `arguments` (its standard streams piped). `program` defaults to
    // the built one.
    std::unique_ptr<Process> startMcp(const std::vector<std::string> &arguments = {},
                                      const std::vector<std::string> &extraEnvironment = {},
                                      const std::string &program = {}) const;

    // Starts `quillbrook --agent` from `program` (the built one by default) and waits until its
    // socket accepts connections.
    std::unique_ptr<Process> startAgent(const std::vector<std::string> &extraEnvironment = {},
                                        const std::string &program = {}) const;

    // Runs the agent probe (a program named "quillbrook", so the agent serves it) with one
    // command ("ping", "status", "quit"); its one line of output as JSON (null: no answer).
    json probe(const std::string &command) const;
    // The agent's status once `predicate` holds for it (fails the test after failSafe).
    json statusWhen(const std::function<bool(const json &)> &predicate) const;

private:
    std::filesystem::path m_folder;
    std::unique_ptr<support::PrivateKeyring> m_keyring;
};

// The number of open descriptors of a process.
int descriptorCount(pid_t pid);

} // namespace quillbrook::agenttest
