// "quillbrook --register-agent" as a real process with a fake systemctl first on PATH, the start-up
// dispatch, and the units the service-manager layer writes.

#include "agent/AgentHarness.h"
#include "agent/AgentConfiguration.h"
#include "startup/StartupMode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using agenttest::Process;
using agenttest::TestWorld;

constexpr const char *socketUnit = "io.corvantis.quillbrook.agent.socket";
constexpr const char *serviceUnit = "io.corvantis.quillbrook.agent.service";
constexpr const char *offlineText =
    "No systemd user session is running, so the background service cannot be registered. Quillbrook’s MCP "
    "server still works without it.";
constexpr const char *unsafeFolderText =
    "Quillbrook’s folder name contains a character that systemd does not accept (', \", \\, a control "
    "character, or bytes that are not UTF-8). Move Quillbrook to another folder.";

std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string expectedServiceUnit(const std::string &execPath)
{
    return "[Unit]\nDescription=Quillbrook background agent\n\n[Service]\nExecStart=\"" + execPath + "\" --agent\n";
}

struct Outcome {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class AgentRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (agenttest::appProgram().empty())
            GTEST_SKIP() << "the quillbrook program is not built";
        fs::create_directories(fakeBin());
        fs::create_directories(state());
        fs::copy_file(agenttest::testsFolder() + "/app/tools/fake-systemctl", fakeBin() / "systemctl");
        fs::permissions(fakeBin() / "systemctl", fs::perms(0755));
    }

    fs::path fakeBin() const { return world.folder() / "fake-bin"; }
    fs::path state() const { return world.folder() / "systemctl"; }
    fs::path unitFolder() const { return world.folder() / "config" / "systemd" / "user"; }

    void setState(const std::string &name, const std::string &contents = {}) const
    {
        std::ofstream(state() / name) << contents;
    }

    // Every systemctl call so far, its arguments one call a line.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream log(state() / "log");
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<std::string> environment() const
    {
        std::vector<std::string> entries = world.environment({"FAKE_SYSTEMCTL_STATE=" + state().string()});
        for (auto &entry : entries)
            if (entry.starts_with("PATH="))
                entry = "PATH=" + fakeBin().string() + ":" + entry.substr(5);
        return entries;
    }

    fs::path program(const std::string &folder) const
    {
        return world.copyProgram(agenttest::appProgram(), folder, "quillbrook");
    }

    Process::Options options(const fs::path &program, const std::vector<std::string> &arguments) const
    {
        Process::Options options;
        options.arguments = {program.string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = environment();
        options.pipeInput = false;
        return options;
    }

    Outcome run(const fs::path &program, const std::vector<std::string> &arguments) const
    {
        Process process(options(program, arguments));
        Outcome outcome;
        while (auto line = process.readLine())
            outcome.output += *line + "\n";
        outcome.errors = process.readError();
        outcome.exitCode = process.exitCode();
        return outcome;
    }

    TestWorld world;
};

// Without --force the units are replaced in place, so that the socket never stops listening;
// --force first unregisters, which stops the socket and the agent.
TEST_F(AgentRegistrationTest, ReplacesTheRegistrationWithUnitsForTheProgramFolder)
{
    const std::vector<std::string> inPlace = {
        "--user is-system-running",
        "--user daemon-reload",
        "--user enable --now io.corvantis.quillbrook.agent.socket",
        "--user is-system-running",
        "--user is-enabled io.corvantis.quillbrook.agent.socket",
    };
    // With --force, the socket is disabled and stopped and the service stopped before the in-place
    // sequence, which is appended unchanged.
    std::vector<std::string> unregisteredFirst = {
        "--user is-system-running",
        "--user disable --now io.corvantis.quillbrook.agent.socket",
        "--user stop io.corvantis.quillbrook.agent.service",
    };
    unregisteredFirst.insert(unregisteredFirst.end(), inPlace.begin(), inPlace.end());
    // Each case pairs the program arguments with the exact systemctl log the copied systemctl must
    // have written.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"--register-agent"}, inPlace},
        {{"--register-agent", "--force"}, unregisteredFirst},
    };
    for (const auto &[arguments, expectedCalls] : cases) {
        // The trace shows "--register-agent" for the plain case and "--force" for the forced one,
        // since the trace uses the last argument.
        SCOPED_TRACE(arguments.back());
        // State and units are wiped per case so the second case neither inherits the first case's
        // call log nor finds its unit files already in place.
        fs::remove_all(state());
        fs::create_directories(state());
        fs::remove_all(unitFolder());
        const fs::path quillbrook = program("app");
        const Outcome outcome = run(quillbrook, arguments);

        EXPECT_EQ(outcome.exitCode, 0);
        // The reported folder is the parent of the copied program, so a case built in folder "app"
        // must name that folder and nothing else.
        EXPECT_EQ(outcome.output, "Agent registered for " + quillbrook.parent_path().string() + " (status 1)\n");
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(calls(), expectedCalls);
        // The socket unit is compared byte for byte: it listens under systemd's %t runtime folder
        // with mode 0600 and is pulled in by sockets.target.
        EXPECT_EQ(readFile(unitFolder() / socketUnit),
                  "[Unit]\nDescription=Quillbrook background agent socket\n\n[Socket]\nListenStream=%t/io.corvantis.quillbrook.agent\n"
                  "SocketMode=0600\n\n[Install]\nWantedBy=sockets.target\n");
        EXPECT_EQ(readFile(unitFolder() / serviceUnit), expectedServiceUnit(quillbrook.string()));
    }
}

// Clients keep coming while the agent is registered anew for another folder, with systemd's part
// played by the socket-activation stand-in (agents started from the service unit as it stands,
// SIGTERM on "systemctl stop"): every client is served by an agent, the old one to its end or the
// one of the new units, and none is cut off or left to serve itself. The first slow systemctl step
// comes after the look for sessions, as it may on a busy machine: a session begun during it is
// still served to its end.
TEST_F(AgentRegistrationTest, ClientsThatConnectWhileTheAgentIsReplacedAreAllServed)
{
    // Two copies in different folders; only the old one is registered first, so the units point at
    // it when the activation program starts agents.
    const fs::path old = program("old");
    const fs::path fresh = program("new");
    ASSERT_EQ(run(old, {"--register-agent"}).exitCode, 0);
    // The activation program gets the world socket, a pid file in the state folder and the service
    // unit to read; it prints "ready" before any client is let in.
    Process::Options options;
    options.arguments = {agenttest::activationProgram(), world.socketPath().string(), (state() / "service-pids").string(),
                         "--unit", (unitFolder() / serviceUnit).string()};
    options.environment = environment();
    Process systemd(options);
    ASSERT_EQ(systemd.readLine(), "ready");
    // Confirms that the first agent really runs from the old folder, so the final check of the new
    // folder shows a change.
    EXPECT_EQ(world.probe("status").value("bundlePath", ""), old.parent_path().string());
    // Removing the log makes slowStep below see only the calls of the new registration, not those
    // of the first one.
    fs::remove(state() / "log");
    // Both control files delay the named systemctl steps by 1.5 seconds each, widening the window
    // in which clients arrive mid-registration.
    for (const char *step : {"delay-disable", "delay-daemon-reload"})
        setState(step, "1.5");

    // registered flips once the new registration returns; servedAfter counts only sessions begun
    // after that flip that ended without failure; failures is shared by all client threads, hence
    // the mutex.
    std::atomic<bool> registered = false;
    std::atomic<int> servedAfter = 0;
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    // One whole session; `hold` keeps it open between its two tool calls.
    const auto serveOne = [&](std::chrono::milliseconds hold) {
        const bool after = registered;
        auto mcp = world.startMcp();
        agenttest::McpSession session(*mcp);
        std::string failure;
        try {
            session.initialize();
            std::this_thread::sleep_for(hold);
            if (session.callTool("database_status").value("isError", false))
                failure = "the tool call failed";
        } catch (const std::exception &error) {
            failure = error.what();
        }
        mcp->closeInput();
        const int exitCode = mcp->exitCode();
        const std::string errors = mcp->readError();
        // A session whose tool call passed still fails if its client exits non-zero or writes
        // anything to standard error.
        if (failure.empty() && (exitCode != 0 || !errors.empty()))
            failure = "exit status " + std::to_string(exitCode) + ": " + errors;
        if (!failure.empty()) {
            const std::lock_guard lock(failuresMutex);
            failures.push_back(failure);
        } else if (after) {
            ++servedAfter;
        }
    };
    std::vector<std::thread> clients;
    // Two looping clients with fixed seeds, so their pause pattern repeats from run to run.
    for (unsigned seed = 1; seed <= 2; ++seed) {
        clients.emplace_back([&, seed] {
            // Pauses between sessions let the registration find a moment without any.
            std::minstd_rand pause(seed);
            // servedAfter is shared, so both loops end once the two threads together have served
            // six sessions after registration; a client that keeps failing never raises it.
            while (!registered || servedAfter < 6) {
                serveOne(std::chrono::milliseconds(0));
                std::this_thread::sleep_for(std::chrono::milliseconds(pause() % 150));
            }
        });
    }
    // A third client waits until the log shows the first slow step (or registration has ended, or
    // the fail-safe deadline passed), then holds one session 2.5 seconds, longer than a single
    // delayed step.
    clients.emplace_back([&] {
        const auto slowStep = [&] {
            for (const auto &call : calls())
                if (call.find("disable") != std::string::npos || call.find("daemon-reload") != std::string::npos)
                    return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + agenttest::failSafe;
        while (!slowStep() && !registered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        serveOne(std::chrono::milliseconds(2500));
    });
    // The 300 ms head start lets the looping clients have sessions open before registration
    // begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The join below also waits for the six post-registration sessions, so the final status check
    // sees the agent started from the new units.
    const Outcome outcome = run(fresh, {"--register-agent"});
    registered = true;
    for (auto &thread : clients)
        thread.join();

    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_TRUE(outcome.output.ends_with("Agent registered for " + fresh.parent_path().string() + " (status 1)\n"))
        << outcome.output;
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(world.probe("status").value("bundlePath", ""), fresh.parent_path().string());
}

// Registering anew stops the agent, which would cut its clients off: while it serves sessions,
// registering says so and waits for them to end; --force registers at once.
TEST_F(AgentRegistrationTest, WaitsForRunningSessionsUnlessForced)
{
    // An agent with one initialized session; statusWhen blocks until the agent itself lists that
    // session, so registering cannot miss it.
    auto agent = world.startAgent();
    auto mcp = world.startMcp();
    agenttest::McpSession session(*mcp);
    session.initialize();
    world.statusWhen([](const agenttest::json &status) { return status.at("sessions").size() == 1; });
    const fs::path quillbrook = program("app");

    // --force registers despite the open session; the log is then removed so the later emptiness
    // check covers only the waiting run.
    const Outcome forced = run(quillbrook, {"--register-agent", "--force"});
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_EQ(forced.output, "Agent registered for " + quillbrook.parent_path().string() + " (status 1)\n");
    fs::remove(state() / "log");

    // Without --force the first output line is the waiting notice, printed before any systemctl
    // call is made.
    Process waiting(options(quillbrook, {"--register-agent"}));
    const auto said = waiting.readLine();
    ASSERT_TRUE(said.has_value());
    EXPECT_TRUE(said->starts_with("The background agent serves 1 session(s): ")) << *said;
    EXPECT_TRUE(said->ends_with("Waiting for them to end; run \"quillbrook --register-agent --force\" to register "
                                "now and end them."))
        << *said;
    EXPECT_TRUE(calls().empty()); // nothing undone while the session runs

    // Ending the only named session releases the wait: the registered line follows and systemctl
    // has now been called.
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    const auto registered = waiting.readLine();
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(*registered, "Agent registered for " + quillbrook.parent_path().string() + " (status 1)");
    EXPECT_EQ(waiting.exitCode(), 0);
    EXPECT_FALSE(calls().empty());
}

// Sessions keep overlapping while registering waits (new ones begin before the old ones end): it
// waits for the sessions it named, not until the agent serves none, which may never come. The
// agent serves those begun since to their end and then makes way for the new registration.
TEST_F(AgentRegistrationTest, WaitsForTheSessionsItNamedWhileNewOnesKeepOverlapping)
{
    auto agent = world.startAgent();
    // session is declared after mcp, so it is destroyed first and never outlives the process it
    // talks to.
    struct Client {
        std::unique_ptr<Process> mcp;
        std::unique_ptr<agenttest::McpSession> session;
    };
    // begin and end each wait until the agent's own session count equals the given number, so
    // every step below happens in a known state.
    const auto begin = [&](std::size_t sessionsThen) {
        Client client{world.startMcp(), nullptr};
        client.session = std::make_unique<agenttest::McpSession>(*client.mcp);
        client.session->initialize();
        world.statusWhen([&](const agenttest::json &status) { return status.at("sessions").size() == sessionsThen; });
        return client;
    };
    const auto end = [&](Client &client, std::size_t sessionsThen) {
        client.mcp->closeInput();
        EXPECT_EQ(client.mcp->exitCode(), 0);
        world.statusWhen([&](const agenttest::json &status) { return status.at("sessions").size() == sessionsThen; });
    };
    // Registering names these two sessions; afterwards a third starts (3 running), the first ends
    // (2), a fourth starts (3), the second ends (2), leaving only unnamed sessions.
    Client first = begin(1);
    Client second = begin(2);
    const fs::path quillbrook = program("app");
    Process waiting(options(quillbrook, {"--register-agent"}));
    const auto said = waiting.readLine();
    ASSERT_TRUE(said.has_value());
    EXPECT_TRUE(said->starts_with("The background agent serves 2 session(s): ")) << *said;

    Client third = begin(3);
    end(first, 2);
    Client fourth = begin(3);
    end(second, 2);
    // Both named sessions have ended; two others run.
    EXPECT_TRUE(waiting.wait(std::chrono::seconds(20)).has_value())
        << "registering still waits, for sessions it never named";
    // The hand-over line lists the sessions begun since, here the third and the fourth.
    const auto handover = waiting.readLine();
    ASSERT_TRUE(handover.has_value());
    EXPECT_TRUE(handover->starts_with("The background agent serves 2 session(s) begun since: ")) << *handover;
    EXPECT_TRUE(handover->ends_with(". It makes way for the new registration as soon as it serves none."))
        << *handover;
    EXPECT_EQ(waiting.readLine(), "Agent registered for " + quillbrook.parent_path().string() + " (status 1)");
    EXPECT_EQ(waiting.exitCode(), 0);

    // The sessions begun since are served on, and new clients too, until none is left.
    EXPECT_FALSE(third.session->callTool("database_status").value("isError", false));
    Client fifth = begin(3);
    end(third, 2);
    end(fourth, 1);
    EXPECT_FALSE(fifth.session->callTool("database_status").value("isError", false));
    // The agent stays up while fifth runs and exits with status 0 and the idle message only after
    // that last session closes.
    EXPECT_TRUE(agent->running());
    fifth.mcp->closeInput();
    EXPECT_EQ(fifth.mcp->exitCode(), 0);
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_EQ(agent->readError(), "quillbrook: agent: Agent asked to quit and now idle, exiting\n");
}

// A client names itself: its name is printed as text, whatever terminal commands it holds.
TEST_F(AgentRegistrationTest, ClientNamesArePrintedWithoutTheirControlCharacters)
{
    auto agent = world.startAgent();
    Process::Options client;
    // The probe, copied under the program's name, connects as a client whose chosen name carries
    // terminal escape sequences and a C1 control character.
    client.arguments = {world.copyProgram(agenttest::probeProgram(), "probe", "quillbrook").string(), "serve-as",
                        "evil\x1b]0;TITLE\x07\x1b[2J\xc2\x9b" "2J"};
    client.environment = world.environment();
    Process served(client);
    world.statusWhen([](const agenttest::json &status) { return status.at("sessions").size() == 1; });

    Process waiting(options(program("app"), {"--register-agent"}));
    const auto said = waiting.readLine();
    ASSERT_TRUE(said.has_value());
    // Each control byte or character becomes one U+FFFD: the escape, the bell, the second escape
    // and the two-byte C1 character, while the printable text between them stays as it was.
    EXPECT_NE(said->find(": evil\uFFFD]0;TITLE\uFFFD\uFFFD[2J\uFFFD2J. Waiting"), std::string::npos) << *said;
    // Ending the served client ends its session, which lets the waiting registration finish with
    // status 0.
    served.closeInput();
    EXPECT_EQ(waiting.exitCode(), 0);
}

// An agent that does not answer may be busy serving sessions: registering waits for it as for
// sessions, unless forced.
TEST_F(AgentRegistrationTest, AnAgentThatDoesNotAnswerIsWaitedForUnlessForced)
{
    Process::Options silent;
    // The probe as "silent-agent" listens on the world socket and prints "ready" but never
    // answers, so registering cannot learn its sessions.
    silent.arguments = {world.copyProgram(agenttest::probeProgram(), "silent", "quillbrook").string(), "silent-agent",
                        world.socketPath().string()};
    silent.environment = world.environment();
    Process agent(silent);
    ASSERT_EQ(agent.readLine(), "ready");
    const fs::path quillbrook = program("app");

    {
        Process waiting(options(quillbrook, {"--register-agent"}));
        EXPECT_EQ(waiting.readLine(), "The background agent does not answer, so it may be serving sessions. Waiting for "
                                      "it to answer; run \"quillbrook --register-agent --force\" to register now and "
                                      "end them.");
        EXPECT_TRUE(calls().empty());
        waiting.kill(SIGKILL);
    }
    const Outcome forced = run(quillbrook, {"--register-agent", "--force"});
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_EQ(forced.output, "Agent registered for " + quillbrook.parent_path().string() + " (status 1)\n");
}

// Every failed step ends in one line on standard error and exit status 1, also a step that
// systemd carried out half (enable links, then cannot start the socket without a manager).
TEST_F(AgentRegistrationTest, AFailedStepIsOneLineOnStandardErrorAndExitStatusOne)
{
    // Each case gives control files for the copied systemctl, the text expected after the fixed
    // prefix, and whether the service unit exists afterwards.
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> state;
        std::string text;
        bool unitsWritten;
    };
    // Worked example: the two-line daemon-reload error becomes "Failed to reload daemon:; Access
    // denied", its lines joined by "; " with the indentation dropped, and the program still exits
    // 1 although systemctl exited 3.
    const std::vector<Case> cases = {
        {"enable --now fails after linking",
         {{"fail-enable", "Failed to connect to bus: No medium found\n"}},
         "Failed to connect to bus: No medium found",
         true},
        {"no user manager", {{"system", "offline\n"}}, offlineText, false},
        {"daemon-reload fails with two lines and status 3",
         {{"fail-daemon-reload", "Failed to reload daemon:\n  Access denied\n"}, {"fail-daemon-reload.status", "3"}},
         "Failed to reload daemon:; Access denied",
         true},
        {"every step succeeds but the socket is not enabled",
         {{"inert-enable", ""}},
         "systemd does not report io.corvantis.quillbrook.agent.socket as enabled (status 0).",
         true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case resets state and units so unitsWritten reflects only that case.
        fs::remove_all(state());
        fs::create_directories(state());
        fs::remove_all(unitFolder());
        for (const auto &[name, contents] : testCase.state)
            setState(name, contents);

        const Outcome outcome = run(program("app"), {"--register-agent"});

        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(outcome.errors, "Registering the agent failed: " + testCase.text + "\n");
        EXPECT_EQ(fs::exists(unitFolder() / serviceUnit), testCase.unitsWritten);
    }
}

TEST_F(AgentRegistrationTest, NoUserManagerWritesNothingAndStartsNothing)
{
    // An offline manager stops registration at the first check: no unit folder is created and only
    // is-system-running may appear in the log.
    setState("system", "offline\n");
    const Outcome outcome = run(program("app"), {"--register-agent"});

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_FALSE(fs::exists(unitFolder()));
    for (const auto &call : calls())
        EXPECT_EQ(call, "--user is-system-running");
}

// systemd has no way to run an executable whose path holds a quote or a backslash, and ignores an
// ExecStart that is not UTF-8; such a folder is refused before the registration that works is undone.
TEST_F(AgentRegistrationTest, AFolderSystemdCannotRunFromIsRefusedBeforeAnythingIsUndone)
{
    // Folders with a double quote, an apostrophe, a backslash, a tab, a lone Latin-1 byte, a
    // truncated UTF-8 sequence and an overlong sequence; each must be refused.
    for (const std::string folder : {"say \"hi\"", "it's", "back\\slash", "tab\there", "Latin-1 caf\xe9",
                                     "cut \xc3 short", "overlong \xc0\xaf"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(state());
        fs::create_directories(state());

        const Outcome outcome = run(program(folder), {"--register-agent"});

        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(outcome.errors, std::string("Registering the agent failed: ") + unsafeFolderText + "\n");
        // Only "is-" queries may have run, so nothing was disabled, stopped or reloaded before the
        // refusal.
        for (const auto &call : calls())
            EXPECT_TRUE(call.starts_with("--user is-")) << call;
        EXPECT_FALSE(fs::exists(unitFolder()));
    }
}

TEST_F(AgentRegistrationTest, AFolderWithASpaceAndAPercentSignIsQuotedAndEscaped)
{
    // The folder holds a space, a percent sign, a dollar sign and a semicolon; only the percent
    // sign needs escaping inside the quoted ExecStart.
    const fs::path quillbrook = program("My Apps 100% $HOME;x");
    const Outcome outcome = run(quillbrook, {"--register-agent"});

    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    // The expected path doubles % as %%, systemd's escape for a literal percent; the copy lives
    // under the world's programs folder.
    const std::string escaped = (world.folder() / "programs" / "My Apps 100%% $HOME;x" / "quillbrook").string();
    EXPECT_EQ(readFile(unitFolder() / serviceUnit), expectedServiceUnit(escaped));

    // systemd's own reading of the units, where the machine has it.
    if (!fs::exists("/usr/bin/systemd-analyze"))
        return;
    Process::Options verify;
    verify.arguments = {"/usr/bin/systemd-analyze", "--user", "verify", (unitFolder() / socketUnit).string(),
                        (unitFolder() / serviceUnit).string()};
    verify.environment = world.environment();
    verify.pipeInput = false;
    Process analyze(verify);
    // Standard output is drained to its end before standard error is read, and only the exit
    // status and the errors are checked.
    while (analyze.readLine()) {
    }
    const std::string complaints = analyze.readError();
    EXPECT_EQ(analyze.exitCode(), 0) << complaints;
    // A zero exit alone is not enough; systemd-analyze may also warn about special characters in
    // the path.
    EXPECT_EQ(complaints.find("special characters"), std::string::npos) << complaints;
}

// "--agent" wins: the agent runs (and reports this build), and nothing is registered.
TEST_F(AgentRegistrationTest, AgentTogetherWithRegisterAgentRunsTheAgentOnly)
{
    const fs::path quillbrook = program("app");
    // Both flags are given with --register-agent last, to show that order does not decide.
    Process agent(options(quillbrook, {"--agent", "--register-agent"}));

    // A predicate that always holds just waits for the first status answer from the agent.
    const agenttest::json status = world.statusWhen([](const agenttest::json &) { return true; });
    EXPECT_EQ(status.value("bundlePath", ""), quillbrook.parent_path().string());
    ASSERT_TRUE(agent::bundleBuild());
    EXPECT_EQ(status.value("build", ""), *agent::bundleBuild());
    // Asking the agent to quit ends it with status 0; the empty log shows nothing was registered.
    EXPECT_EQ(world.probe("quit"), true);
    EXPECT_EQ(agent.exitCode(), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(AgentRegistrationTest, WindowShotArgumentsWithRegisterAgentRegisterOnly)
{
    const fs::path shot = world.folder() / "shot.png";
    const fs::path quillbrook = program("app");
    // Full window-shot arguments plus --register-agent: registration runs and no picture is
    // written.
    const Outcome outcome =
        run(quillbrook, {"-snapshot", shot.string(), "-snapshotWindow", "ready", "--register-agent"});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, "Agent registered for " + quillbrook.parent_path().string() + " (status 1)\n");
    EXPECT_FALSE(fs::exists(shot));
}

// Mode order is --agent, then --register-agent, then a window shot that needs both snapshot keys
// with an exact lowercase window name; anything else starts the setup app.
TEST(StartupModeTest, TheFirstMatchingModeWinsAndUnknownArgumentsAreIgnored)
{
    using Domain = std::map<std::string, std::string>;
    const Domain shot = {{"snapshot", "/tmp/a.png"}, {"snapshotWindow", "ready"}};
    struct Case {
        std::vector<std::string> arguments;
        Domain domain;
        StartupMode mode;
    };
    // The first element is the program path and is skipped; only exact spellings count, so
    // "--agents", "-agent" and "--register-agent=1" all fall through to setupApp.
    const std::vector<Case> cases = {
        {{"quillbrook"}, {}, StartupMode::setupApp},
        {{"quillbrook", "--agent"}, {}, StartupMode::agent},
        {{"quillbrook", "--register-agent", "--agent"}, {}, StartupMode::agent},
        {{"quillbrook", "--unknown", "--register-agent"}, {}, StartupMode::registerAgent},
        {{"quillbrook", "--register-agent"}, shot, StartupMode::registerAgent},
        {{"quillbrook", "--agent"}, shot, StartupMode::agent},
        {{"quillbrook"}, shot, StartupMode::windowShot},
        {{"quillbrook"}, {{"snapshot", "/tmp/a.png"}, {"snapshotWindow", "Ready"}}, StartupMode::setupApp},
        {{"quillbrook"}, {{"snapshotWindow", "ready"}}, StartupMode::setupApp},
        {{"quillbrook", "--agents", "-agent", "--register-agent=1"}, {}, StartupMode::setupApp},
        // The program path is no argument.
        {{"--agent"}, {}, StartupMode::setupApp},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.arguments.back());
        EXPECT_EQ(startupMode(testCase.arguments, testCase.domain), testCase.mode);
    }
}

} // namespace
} // namespace quillbrook::app
