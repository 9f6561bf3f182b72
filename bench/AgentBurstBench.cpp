// The background agent's own memory after a burst of sessions: `AgentBurstBench AGENT_PROGRAM
// [SESSIONS]` starts `AGENT_PROGRAM --agent` in a private runtime folder and home, hands it
// SESSIONS (2,000) sessions at once the way quillbrook-mcp does (a serve request with two
// descriptors, here two pipes per session), sends 1,000 KiB of an unfinished line
// on each at once, closes them all, and reads the agent's resident memory (VmRSS) for 30 s. Prints, in
// MiB: "start" (after one session came and went), "peak", "after" (as the last session ended),
// "after_30", and "back_s", the seconds until the agent was within 64 MiB of its start (-1:
// never). The agent serves only programs named quillbrook or quillbrook-mcp: this program runs
// itself again as "quillbrook" from the private folder.

#include "agent/AgentConfiguration.h"
#include "platform/AgentSocket.h"
#include "platform/Frames.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace quillbrook;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double residentMiB(pid_t pid, const char *key = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string wanted(key);
    while (std::getline(status, line)) {
        if (line.rfind(wanted, 0) == 0)
            return std::stod(line.substr(wanted.size())) / 1024.0;
    }
    return -1;
}

void sendAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

// One session handed to the agent: the connection its outcome comes on and the client's end.
struct Handed {
    platform::FileDescriptor connection;
    int client = -1;  // the session's input
    int answers = -1; // its output
};

Handed handOver(const std::string &path)
{
    Handed handed;
    handed.connection = platform::connectToAgent(path, true);
    platform::receiveFrame(handed.connection.get());
    // Pipes, as an MCP client app gives quillbrook-mcp.
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    platform::sendFrame(handed.connection.get(), {{"method", "serveWithoutSQL"}, {"client", "burst"}},
                        {input[0], output[1]});
    ::close(input[0]);
    ::close(output[1]);
    handed.client = input[1];
    handed.answers = output[0];
    return handed;
}

int run(const std::string &agentProgram, int sessions, const fs::path &folder)
{
    const fs::path runtime = folder / "run";
    const fs::path home = folder / "home";
    fs::create_directories(runtime);
    fs::create_directories(home);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const pid_t agent = fork();
    if (agent == 0) {
        execl(agentProgram.c_str(), agentProgram.c_str(), "--agent", static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string path = platform::agentSocketPath(agent::AgentConfiguration::machServiceName, false);
    for (int i = 0; i < 200 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    {
        Handed first = handOver(path);
        sendAll(first.client, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
        ::close(first.client);
        char byte;
        while (::read(first.answers, &byte, 1) > 0) {
        }
        ::close(first.answers);
        platform::receiveFrame(first.connection.get());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double start = residentMiB(agent);

    std::vector<Handed> handed;
    for (int i = 0; i < sessions; ++i)
        handed.push_back(handOver(path));
    std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")";
    line.append(1000 * 1024 - line.size(), 'x');
    // All at once, as many clients would.
    std::vector<std::thread> writers;
    for (Handed &session : handed)
        writers.emplace_back([&line, fd = session.client] { sendAll(fd, line); });
    for (std::thread &writer : writers)
        writer.join();
    // The clients go away: every agent session reads its last line to the end and ends.
    for (Handed &session : handed) {
        ::close(session.client);
        ::close(session.answers);
    }
    for (Handed &session : handed) {
        try {
            platform::receiveFrame(session.connection.get());
        } catch (const std::exception &) {
        }
    }
    handed.clear();
    const double peak = residentMiB(agent, "VmHWM:");
    const auto ended = Clock::now();
    const double after = residentMiB(agent);
    double back = -1;
    while (Clock::now() - ended < std::chrono::seconds(30)) {
        if (back < 0 && residentMiB(agent) - start <= 64)
            back = std::chrono::duration<double>(Clock::now() - ended).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double after30 = residentMiB(agent);
    std::printf("sessions=%d start=%.1f peak=%.1f after=%.1f after_30=%.1f back_s=%.2f\n", sessions, start, peak,
                after, after30, back);
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: AgentBurstBench AGENT_PROGRAM [SESSIONS]\n");
        return 2;
    }
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 2000;
    signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (self.filename() != "quillbrook") {
        char pattern[] = "/tmp/agent-burst-XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        const fs::path copy = fs::path(pattern) / "quillbrook";
        fs::copy_file(self, copy);
        const std::string count = std::to_string(sessions);
        execl(copy.c_str(), "quillbrook", fs::absolute(argv[1]).c_str(), count.c_str(), static_cast<char *>(nullptr));
        return 1;
    }
    const int status = run(argv[1], sessions, self.parent_path());
    fs::remove_all(self.parent_path());
    return status;
}
