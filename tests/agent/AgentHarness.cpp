/*
 * Starts the programs under test as child processes and talks to them over pipes, inside a private
 * temporary folder that serves as their home, runtime and config folders. Process forks and execs
 * with an optional pipe for each standard stream, splits output into lines, and reaps the child
 * once, keeping its wait status for later calls. McpSession writes JSON-RPC requests as lines
 * through a Process and reads lines until the answer with the matching id. TestWorld copies a
 * sample home that is written once per test program, fills a keyring and builds the environment
 * for starting the agent, quillbrook-mcp and the probe. Every wait is bounded by failSafe, so a
 * stuck child fails a test instead of hanging it.
 */
#include "AgentHarness.h"

#include "fixtures/MoneyMoneyFixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillbrook::agenttest {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Maps a possibly null C string, such as a getenv result, to a string; null gives an empty one.
std::string definition(const char *value)
{
    return value ? value : "";
}

// Loops because write may take only part of the data; EINTR retries, other errors throw. After
// closeInput the descriptor is -1, so write fails with EBADF and this throws.
void writeAll(int fd, const std::string &data)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(fd, data.data() + written, data.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw std::runtime_error(std::string("writing to the child failed: ") + std::strerror(errno));
        written += static_cast<std::size_t>(put);
    }
}

// Setting -1 after closing makes a second call, such as closeInput followed by the destructor, do
// nothing.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// True only if something listens at the path right now: a missing file, or a file left with no
// listener, refuses the connection.
bool socketAccepts(const fs::path &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool accepted = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

} // namespace

std::string mcpProgram()
{
#ifdef QUILLBROOK_MCP_PROGRAM
    return QUILLBROOK_MCP_PROGRAM;
#else
    return {};
#endif
}

std::string appProgram()
{
#ifdef QUILLBROOK_APP_PROGRAM
    return QUILLBROOK_APP_PROGRAM;
#else
    return {};
#endif
}

// Unlike the app and MCP programs, these two definitions are required: without them this file does
// not compile.
std::string probeProgram()
{
    return definition(QUILLBROOK_PROBE_PROGRAM);
}

std::string activationProgram()
{
    return definition(QUILLBROOK_ACTIVATION_PROGRAM);
}

std::string nodeProgram()
{
#ifdef QUILLBROOK_NODE_PROGRAM
    return QUILLBROOK_NODE_PROGRAM;
#else
    return {};
#endif
}

std::string testsFolder()
{
    return QUILLBROOK_TEST_SOURCE_DIR;
}

// ---- Process ----

Process::Process(const Options &options)
{
    // With no program given, arguments[0] is run; at(0) throws when arguments is empty too.
    const std::string program = options.program.empty() ? options.arguments.at(0) : options.program;
    std::vector<char *> argv;
    for (const auto &argument : options.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &entry : options.environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of other children; dup2 onto 0–2 clears the flag
    // on the child's copies.
    if ((options.pipeInput && pipe2(input, O_CLOEXEC) != 0) || (options.pipeOutput && pipe2(output, O_CLOEXEC) != 0) ||
        (options.pipeError && pipe2(error, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe2 failed");
    // Streams that are not piped go to /dev/null, so the child never shares the test runner's own
    // terminal or output.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);

    m_pid = fork();
    if (m_pid == 0) {
        // As a terminal's shell starts a program, whatever the test runner ignores.
        for (const int signal : {SIGPIPE, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        // 127 is the status a shell gives for a program it could not run, so exitCode reports it
        // the same way.
        if (dup2(options.pipeInput ? input[0] : null, 0) < 0 || dup2(options.pipeOutput ? output[1] : null, 1) < 0 ||
            dup2(options.pipeError ? error[1] : null, 2) < 0)
            _exit(127);
        // Closes every descriptor from 3 up, so the child keeps only its three standard streams,
        // even ones opened elsewhere without O_CLOEXEC.
        close_range(3, ~0u, 0);
        // Closed after the dup2 so the child finds descriptor 0 closed, not reading /dev/null.
        if (options.closeInput)
            ::close(0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(null);
    // The parent must close the child's ends: otherwise its own copy would keep output and error
    // open and reads would never see their end.
    if (options.pipeInput) {
        ::close(input[0]);
        m_input = input[1];
    }
    if (options.pipeOutput) {
        ::close(output[1]);
        m_output = output[0];
    }
    if (options.pipeError) {
        ::close(error[1]);
        m_error = error[0];
    }
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
}

// Pipes are closed first; a child not yet reaped is killed with SIGKILL and waited for, so no test
// leaves a process or a zombie behind.
Process::~Process()
{
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_error);
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void Process::write(const std::string &bytes)
{
    writeAll(m_input, bytes);
}

// One read may bring several lines; the rest stays in m_buffer for the next call. At end of output
// an unterminated tail comes back as a last line, then nothing. The deadline counts from this
// call.
std::optional<std::string> Process::readLine()
{
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    for (;;) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            throw std::runtime_error("no line arrived in time");
        pollfd entry{m_output, POLLIN, 0};
        // A timeout or an interrupted poll loops back to check the deadline again.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        const ssize_t got = ::read(m_output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("reading the child's output failed");
        if (got == 0) {
            if (m_buffer.empty())
                return std::nullopt;
            return std::exchange(m_buffer, {});
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

void Process::closeInput()
{
    closeFd(m_input);
}

// Reads to end of file, so it waits until the child and everything that inherited its standard
// error have closed it. m_error stays open, so a second call finds end of file at once and returns
// "".
std::string Process::readError()
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    while (m_error >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            throw std::runtime_error("standard error did not end in time");
        pollfd entry{m_error, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(m_error, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Polls with WNOHANG every 5 ms so the timeout holds; a timeout of 0 checks once. Once reaped, the
// status is kept and returned at once, since a pid can be waited for only once.
std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_reaped) {
        const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return m_status;
}

// A child ending with exit(1) gives 1; one killed by a signal, or still running after the timeout,
// fails the test and gives -1.
int Process::exitCode(std::chrono::milliseconds timeout)
{
    const auto status = wait(timeout);
    if (!status) {
        ADD_FAILURE() << "process " << m_pid << " did not end in time";
        return -1;
    }
    if (!WIFEXITED(*status)) {
        ADD_FAILURE() << "process " << m_pid << " did not exit normally (status " << *status << ")";
        return -1;
    }
    return WEXITSTATUS(*status);
}

// A child found ended here is reaped, so a later exitCode returns its status at once.
bool Process::running()
{
    return !wait(0ms).has_value();
}

// Signals only a child not yet reaped, since a reaped pid may already belong to another process.
void Process::kill(int signal)
{
    if (!m_reaped)
        ::kill(m_pid, signal);
}

// ---- McpSession ----

json McpSession::request(const std::string &method, const json &params)
{
    // Ids start at 1 and rise per session; answers to other ids and notifications are read and
    // dropped until the matching answer arrives.
    const long id = m_nextId++;
    m_process.writeLine(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
        const auto line = m_process.readLine();
        if (!line)
            throw std::runtime_error("the server's output ended before the answer to " + method);
        // Throws on a line that is not JSON, such as stray text on standard output.
        json answer = json::parse(*line);
        if (answer.value("id", json()) == json(id))
            return answer;
    }
}

json McpSession::initialize(const std::string &protocolVersion)
{
    const json answer = request("initialize", {{"protocolVersion", protocolVersion},
                                               {"capabilities", json::object()},
                                               {"clientInfo", {{"name", "agent-test"}, {"version", "1"}}}});
    // A notification has no id and gets no answer, so it is written directly instead of through
    // request.
    m_process.writeLine(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
    return answer.at("result");
}

json McpSession::callTool(const std::string &name, const json &arguments)
{
    const json answer = request("tools/call", {{"name", name}, {"arguments", arguments}});
    // A JSON-RPC error answer carries "error" instead of "result"; a tool's own failure comes back
    // inside the result with isError set.
    if (!answer.contains("result"))
        throw std::runtime_error("tools/call " + name + " failed: " + answer.dump());
    return answer.at("result");
}

// ---- SampleData ----

namespace {

// A temporary folder with the fixture home written under home/, removed with its contents when
// destroyed.
class SampleHome {
public:
    SampleHome()
    {
        std::string pattern = "/tmp/qb-sample-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_folder = pattern;
        fixtures::writeHome((m_folder / "home").string());
    }
    ~SampleHome()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    fs::path home() const { return m_folder / "home"; }

private:
    fs::path m_folder;
};

} // namespace

const fs::path &SampleData::templateHome()
{
    // Function-local statics are built once on the first call and destroyed at program exit, which
    // removes the sample folder; the path is kept static so the returned reference stays valid.
    static const SampleHome sample;
    static const fs::path home = sample.home();
    return home;
}

// ---- TestWorld ----

TestWorld::TestWorld(SessionBus bus)
{
    // Each world copies the template, so whatever a test changes in its home stays in its own
    // world.
    const fs::path sample = SampleData::templateHome();
    // A short name under /tmp keeps socketPath() within sun_path, which holds 107 characters plus
    // the terminator on Linux.
    std::string pattern = "/tmp/qa-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    for (const char *name : {"run", "config", "tmp", "programs"})
        fs::create_directory(m_folder / name);
    // XDG_RUNTIME_DIR is meant to be readable by its owner alone.
    chmod((m_folder / "run").c_str(), 0700);
    // copy_symlinks copies links as links instead of the files they point to.
    fs::copy(sample, m_folder / "home", fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    if (bus != SessionBus::none) {
        const std::string busPath = bus == SessionBus::runtimeFolder ? (m_folder / "run" / "bus").string() : "";
        m_keyring = std::make_unique<support::PrivateKeyring>(support::PrivateKeyring::Service::gnomeKeyring, busPath);
        m_keyring->store(fixtures::kDefaultPassword);
    }
    // Writes the preferences file, so every world starts with SQL queries off and all accounts on.
    allowSQL(false);
}

TestWorld::~TestWorld()
{
    // The keyring goes first, since with SessionBus::runtimeFolder its bus lives at run/bus inside
    // the folder about to be removed.
    m_keyring.reset();
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

fs::path TestWorld::socketPath() const
{
    return m_folder / "run" / "io.corvantis.quillbrook.agent";
}

std::vector<std::string> TestWorld::environment(const std::vector<std::string> &extra) const
{
    // Only these entries reach the children; nothing else of the test runner's environment does.
    // `extra` comes last.
    std::vector<std::string> entries = {
        "PATH=" + definition(std::getenv("PATH")),
        "HOME=" + (m_folder / "home").string(),
        "XDG_RUNTIME_DIR=" + (m_folder / "run").string(),
        "XDG_CONFIG_HOME=" + (m_folder / "config").string(),
        "TMPDIR=" + (m_folder / "tmp").string(),
        "LANG=C.UTF-8",
    };
    if (m_keyring)
        entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_keyring->busAddress());
    // Sanitizer builds: keep their settings for the children.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            entries.push_back(std::string(name) + "=" + value);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

void TestWorld::storePassword(const std::string &password) const
{
    if (!m_keyring)
        throw std::logic_error("this world has no keyring");
    m_keyring->store(password);
}

void TestWorld::setPreferences(const json &values) const
{
    const fs::path file = m_folder / "config" / "io.corvantis.quillbrook.json";
    const fs::path temporary = file.string() + ".new";
    // Written beside it and renamed into place, so a program reading the preferences sees either
    // the old file or the new one whole.
    std::ofstream(temporary) << values.dump();
    fs::rename(temporary, file);
}

void TestWorld::allowSQL(bool allowed) const
{
    setPreferences({{"sql_queries", allowed}, {"all_accounts", true}});
}

fs::path TestWorld::copyProgram(const std::string &program, const std::string &folder, const std::string &name) const
{
    const fs::path directory = m_folder / "programs" / folder;
    fs::create_directories(directory);
    const fs::path target = directory / name;
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target;
}

std::unique_ptr<Process> TestWorld::startMcp(const std::vector<std::string> &arguments,
                                             const std::vector<std::string> &extraEnvironment,
                                             const std::string &program) const
{
    Process::Options options;
    options.arguments = {program.empty() ? mcpProgram() : program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment(extraEnvironment);
    return std::make_unique<Process>(options);
}

std::unique_ptr<Process> TestWorld::startAgent(const std::vector<std::string> &extraEnvironment,
                                               const std::string &program) const
{
    Process::Options options;
    // Standard input and output go to /dev/null; standard error stays piped so readError can check
    // the agent's messages.
    options.arguments = {program.empty() ? appProgram() : program, "--agent"};
    options.environment = environment(extraEnvironment);
    options.pipeInput = options.pipeOutput = false;
    auto agent = std::make_unique<Process>(options);
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    // Polls every 10 ms until connect succeeds. An agent that ends first is reaped by running()
    // and reported with its standard error.
    while (!socketAccepts(socketPath())) {
        if (!agent->running())
            throw std::runtime_error("the agent ended at start: " + agent->readError());
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the agent did not listen in time");
        std::this_thread::sleep_for(10ms);
    }
    return agent;
}

json TestWorld::probe(const std::string &command) const
{
    Process::Options options;
    const fs::path program = m_folder / "programs" / "probe" / "quillbrook";
    // Copied once per world under the name "quillbrook" and reused by later probes.
    if (!fs::exists(program))
        copyProgram(probeProgram(), "probe", "quillbrook");
    options.arguments = {program.string(), command};
    options.environment = environment();
    options.pipeInput = false;
    Process probe(options);
    // The line is read before waiting for the exit, so waiting never stalls on output still in the
    // pipe.
    const auto line = probe.readLine();
    EXPECT_EQ(probe.exitCode(), 0) << probe.readError();
    if (!line)
        throw std::runtime_error("the probe printed nothing");
    return json::parse(*line);
}

json TestWorld::statusWhen(const std::function<bool(const json &)> &predicate) const
{
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    for (;;) {
        // A null status means the probe got no answer, so it is asked again; after failSafe the
        // last status is returned with a failure instead of a throw.
        const json status = probe("status");
        if (!status.is_null() && predicate(status))
            return status;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the agent's status never met the expectation; last: " << status.dump();
            return status;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// directory_iterator throws if the process is gone or its /proc entry cannot be read.
int descriptorCount(pid_t pid)
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

} // namespace quillbrook::agenttest
