/*
 * Sets up a private D-Bus session bus in a fresh temporary folder and, depending on the requested
 * service, runs gnome-keyring-daemon on it, leaves it bare, or takes the Secret Service name with
 * a connection that never answers. The constructor makes the folder, startBus spawns dbus-daemon
 * and reads the address it prints, then points DBUS_SESSION_BUS_ADDRESS at it before any glib
 * connection exists, and only then starts the keyring or the silent owner. store and clear run
 * secret-tool with the private environment, while lock talks to the Secret Service over a fresh
 * connection. shutdown undoes everything in reverse; it runs from the destructor and from a
 * constructor that throws.
 */
#include "support/PrivateKeyring.h"

#include "platform/Environment.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillbrook::support {

namespace {

using namespace std::chrono_literals;

constexpr const char *secretsName = "org.freedesktop.secrets";
constexpr const char *secretsPath = "/org/freedesktop/secrets";
// Written to gnome-keyring-daemon's standard input under --unlock; it becomes the login keyring's
// password.
constexpr const char *keyringPassword = "private-keyring-password";
// Bounds both reading the bus address and waiting for the keyring to become ready.
constexpr auto startTimeout = 20s;
constexpr auto toolTimeout = 30s;

// A field stays -1 when that stream is not piped; the caller owns any piped end and must close it.
struct Child {
    pid_t pid = -1;
    int input = -1;  // the child's standard input, when piped
    int output = -1; // the child's standard output, when piped
};

// The program's full path: `name` itself when it holds a "/", else the first
// executable of that name in PATH.
std::string findProgram(const std::string &name)
{
    // Taken as given, without checking that it is executable.
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    // A missing or empty PATH falls back to this list.
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // With PATH "/usr/bin:/bin" and "dbus-daemon", this tries "/usr/bin/dbus-daemon" (start 0,
    // colon at 8), then "/bin/dbus-daemon" (start 9, end 13), and stops at start 14. The "<="
    // keeps a trailing empty entry, which yields "/" plus the name.
    while (start <= folders.size()) {
        // Turns npos into the text's end for the last entry.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed");
}

// Starts `arguments` (looked up in PATH) with exactly `environment`; standard
// error, and standard output unless piped, go to `logPath`. The child gets
// SIGTERM when the thread that started it ends, so a test that dies leaves no
// daemon behind.
Child spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
            bool pipeInput, bool pipeOutput, const std::string &logPath)
{
    // Everything the child needs is prepared here: after fork it may only make
    // async-signal-safe calls.
    const std::string program = findProgram(arguments.at(0));
    // argv and envp point into `arguments` and `environment`, which outlive the execve call.
    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // O_CLOEXEC closes each pipe end that is not duplicated onto 0 or 1 at exec; dup2 clears the
    // flag on the copy.
    if ((pipeInput && pipe2(input, O_CLOEXEC) != 0) || (pipeOutput && pipe2(output, O_CLOEXEC) != 0))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Appending lets standard output and standard error share the log. If open fails, the -1 makes
    // dup2 fail in the child, which then exits with 127.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        // The death signal follows the thread that forked. The getppid check catches a parent that
        // ended between fork and prctl, when no signal would come.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        // The parent ignores SIGPIPE, and ignored dispositions survive exec, so the child gets the
        // default back.
        signal(SIGPIPE, SIG_DFL);
        if (dup2(pipeInput ? input[0] : null, 0) < 0 || dup2(pipeOutput ? output[1] : log, 1) < 0 ||
            dup2(log, 2) < 0)
            _exit(127);
        // Also drops inherited descriptors that lack O_CLOEXEC, so the daemon holds nothing of the
        // test process.
        close_range(3, ~0u, 0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Saved at once because the close calls below may overwrite errno; it is only read when fork
    // failed.
    const int error = errno;
    close(log);
    close(null);
    // The parent closes the child's ends so the child sees end of input and the parent sees end of
    // output when the other side finishes.
    if (pipeInput)
        close(input[0]);
    if (pipeOutput)
        close(output[1]);
    if (pid < 0) {
        if (pipeInput)
            close(input[1]);
        if (pipeOutput)
            close(output[0]);
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    }
    Child child;
    child.pid = pid;
    child.input = pipeInput ? input[1] : -1;
    child.output = pipeOutput ? output[0] : -1;
    return child;
}

// The child's wait status, or nothing when it still runs after `timeout`.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    // Polls with WNOHANG every 5 ms instead of blocking, so the deadline can be kept.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        // Any waitpid error other than EINTR, such as a child already reaped, yields 0, which
        // reads as a normal exit with status 0.
        if (done < 0 && errno != EINTR)
            return 0;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// Loops over partial writes. With SIGPIPE ignored, a child that closed its input makes write fail
// with EPIPE, which throws here instead of killing the process.
void writeAll(int descriptor, const std::string &data)
{
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t put = write(descriptor, data.data() + written, data.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw std::runtime_error(std::string("write to child: ") + std::strerror(errno));
        written += static_cast<std::size_t>(put);
    }
}

// The first line the child writes, waiting at most `timeout`.
std::string readLine(int descriptor, std::chrono::milliseconds timeout)
{
    // Reads one byte at a time so nothing after the newline is taken from the pipe; the poll
    // timeout is recomputed from the deadline on each pass.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            throw std::runtime_error("no address from dbus-daemon in time");
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll that timed out loops back, where the expired deadline throws.
        if (ready <= 0)
            continue;
        char c = 0;
        const ssize_t got = read(descriptor, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // End of input throws even after part of a line.
        if (got <= 0)
            throw std::runtime_error("dbus-daemon ended before printing its address");
        if (c == '\n')
            return line;
        line += c;
    }
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// NO_AUTO_START keeps the bus from trying to activate a missing service, and each call gives up
// after 2000 ms. The caller owns the returned reply; gio reports a reply whose type differs from
// `replyType` as an error, which throws here.
GVariant *call(GDBusConnection *connection, const char *destination, const char *path, const char *interface,
               const char *method, GVariant *parameters, const char *replyType)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (!reply) {
        std::string message = error ? error->message : "no reply";
        g_clear_error(&error);
        throw std::runtime_error(std::string(method) + " failed: " + message);
    }
    return reply;
}

std::string defaultCollection(GDBusConnection *connection)
{
    // The Secret Service answers "/" when no collection has the "default" alias, which
    // waitForKeyring checks.
    GVariant *reply = call(connection, secretsName, secretsPath, "org.freedesktop.Secret.Service", "ReadAlias",
                           g_variant_new("(s)", "default"), "(o)");
    const gchar *path = nullptr;
    // "&o" borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

bool collectionLocked(GDBusConnection *connection, const std::string &collection)
{
    GVariant *reply = call(connection, secretsName, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value that is not a boolean counts as locked, so waitForKeyring keeps waiting.
    const bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) ? g_variant_get_boolean(value) : true;
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

// Drops every call that reaches the connection, so callers wait for a reply that never comes.
GDBusMessage *dropCalls(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer counter)
{
    // Runs on gdbus's worker thread, hence the atomic counter. Replies and signals pass, so the
    // RequestName reply still arrives. A filter that drops a message must unref it.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        ++*static_cast<std::atomic<int> *>(counter);
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

} // namespace

PrivateKeyring::Attributes PrivateKeyring::moneyMoneyItem()
{
    return {{"service", "MoneyMoney"}, {"account", "Auto-Login"}};
}

PrivateKeyring::PrivateKeyring(Service service, std::string busPath) : m_service(service), m_busPath(std::move(busPath))
{
    // Writing to a child that has exited then fails with EPIPE instead of ending the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // The bus socket lives in the folder; keep the path well within a socket name's 108 bytes.
    std::string base = platform::temporaryDirectory();
    // Caps the base at 60 bytes: 60 + 18 for "/qb-keyring-XXXXXX" + 4 for "/bus" is 82, within a
    // socket path's 108.
    if (base.size() > 60)
        base = "/tmp";
    std::string pattern = base + "/qb-keyring-XXXXXX";
    // mkdtemp fills in the X's in place and creates the folder with mode 0700.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    m_folder = pattern;
    if (m_busPath.empty())
        m_busPath = m_folder + "/bus";
    for (const char *name : {"home", "run", "data", "config", "cache"})
        std::filesystem::create_directory(m_folder + "/" + name);
    // The XDG base directory rules require the runtime folder to be private to its user.
    chmod((m_folder + "/run").c_str(), 0700);

    try {
        // A constructor that throws runs no destructor, so the catch below calls shutdown to stop
        // whatever has started and to remove the folder.
        startBus();
        // Before this object's first glib connection: its gdbus thread may read the environment.
        m_address.emplace("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        if (service == Service::gnomeKeyring)
            startKeyring();
        else if (service == Service::silent)
            startSilentService();
    } catch (...) {
        shutdown();
        throw;
    }
}

PrivateKeyring::~PrivateKeyring()
{
    shutdown();
}

void PrivateKeyring::shutdown()
{
    // The variable is restored first, then the silent owner is closed, then the keyring is stopped
    // before the bus it uses.
    m_address.reset();
    if (m_silentOwner) {
        release(m_silentOwner);
        m_silentOwner = nullptr;
    }
    stopChild(m_keyringPid);
    stopChild(m_busPid);
    if (!m_folder.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

std::vector<std::string> PrivateKeyring::environment() const
{
    // The bus address must stay the first entry, because startBus erases that entry.
    return {
        "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
        "HOME=" + m_folder + "/home",
        "XDG_RUNTIME_DIR=" + m_folder + "/run",
        "XDG_DATA_HOME=" + m_folder + "/data",
        "XDG_CONFIG_HOME=" + m_folder + "/config",
        "XDG_CACHE_HOME=" + m_folder + "/cache",
    };
}

void PrivateKeyring::startBus()
{
    // No service folders: nothing is started on demand, so the only Secret
    // Service on this bus is the one started here.
    const std::string config = m_folder + "/bus.conf";
    // The config lists no service folders and allows everything. EXTERNAL authentication checks
    // the peer's credentials over the Unix socket.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << m_busPath << "</listen>\n"
                          << "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

    std::vector<std::string> environment = this->environment();
    // m_busAddress is still empty at this point.
    environment.erase(environment.begin()); // no bus address yet
    if (const char *path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    // --nofork keeps the daemon at this pid for stopChild, and --print-address writes the address
    // line to the piped output.
    Child bus = spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, environment, false,
                      true, m_folder + "/bus.log");
    // Stored before the address is read, so shutdown stops the daemon if readLine throws.
    m_busPid = bus.pid;
    try {
        m_busAddress = readLine(bus.output, startTimeout);
    } catch (...) {
        close(bus.output);
        throw;
    }
    close(bus.output);
    if (m_busAddress.empty())
        throw std::runtime_error("dbus-daemon printed no address: " + readFile(m_folder + "/bus.log"));
}

void PrivateKeyring::startKeyring()
{
    std::vector<std::string> environment = this->environment();
    if (const char *path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    // --foreground keeps the daemon at the spawned pid. Its output goes to the log, and only its
    // input is piped.
    Child keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment,
                          true, false, m_folder + "/keyring.log");
    // Stored before writing, so a failed write still leaves the daemon for shutdown to stop.
    m_keyringPid = keyring.pid;
    try {
        // --unlock reads the login keyring's password until the end of its input,
        // and creates that keyring with it.
        writeAll(keyring.input, keyringPassword);
    } catch (...) {
        close(keyring.input);
        throw;
    }
    // Closing gives the end of input that ends the daemon's password read.
    close(keyring.input);
    waitForKeyring();
}

void PrivateKeyring::waitForKeyring()
{
    // Every 20 ms until the deadline, checks that the daemon still runs, that the name has an
    // owner, and that a default collection exists and is unlocked. The connection is released on
    // every way out.
    GDBusConnection *connection = connect();
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    std::string lastProblem = "not started";
    for (;;) {
        if (m_keyringPid > 0) {
            int status = 0;
            if (waitpid(m_keyringPid, &status, WNOHANG) == m_keyringPid) {
                // Already reaped, so stopChild must not touch this pid.
                m_keyringPid = -1;
                release(connection);
                throw std::runtime_error("gnome-keyring-daemon ended: " + readFile(m_folder + "/keyring.log"));
            }
        }
        try {
            GVariant *reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", secretsName), "(b)");
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
            if (!owned) {
                lastProblem = "the Secret Service name has no owner";
            } else if (const std::string collection = defaultCollection(connection); collection == "/") {
                lastProblem = "no default collection";
            } else if (collectionLocked(connection, collection)) {
                lastProblem = "the default collection is locked";
            } else {
                release(connection);
                return;
            }
        } catch (const std::exception &error) {
            lastProblem = error.what();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            release(connection);
            throw std::runtime_error("gnome-keyring-daemon not ready: " + lastProblem + "; log: " +
                                     readFile(m_folder + "/keyring.log"));
        }
        std::this_thread::sleep_for(20ms);
    }
}

void PrivateKeyring::startSilentService()
{
    // Kept open until shutdown, since the name stays owned only while this connection lives.
    m_silentOwner = connect();
    // Installed before RequestName so no call slips through unanswered. The counter's address is
    // stable because the object cannot be copied.
    g_dbus_connection_add_filter(m_silentOwner, dropCalls, &m_unansweredCalls, nullptr);
    GVariant *reply = call(m_silentOwner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", secretsName, 4u /* DO_NOT_QUEUE */), "(u)");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // 1 is the primary-owner reply. A throw here still leaves m_silentOwner set, so the
    // constructor's shutdown releases it.
    if (result != 1)
        throw std::runtime_error("could not own the Secret Service name");
}

GDBusConnection *PrivateKeyring::connect() const
{
    GError *error = nullptr;
    // A new connection per caller rather than glib's shared session bus. MESSAGE_BUS_CONNECTION
    // makes glib register with the bus; each caller must release the connection.
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        m_busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot connect to the private bus: " + message);
    }
    return connection;
}

void PrivateKeyring::release(GDBusConnection *connection)
{
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

void PrivateKeyring::store(const std::string &secret, const Attributes &attributes, const std::string &label)
{
    // With the default arguments this runs "secret-tool store --label=MoneyMoney service
    // MoneyMoney account Auto-Login", and the secret goes to standard input.
    std::vector<std::string> arguments{"secret-tool", "store", "--label=" + label};
    for (const auto &[name, value] : attributes) {
        arguments.push_back(name);
        arguments.push_back(value);
    }
    if (const int status = runTool(arguments, secret); status != 0)
        throw std::runtime_error("secret-tool store failed (" + std::to_string(status) +
                                 "): " + readFile(m_folder + "/tool.log"));
}

void PrivateKeyring::clear(const Attributes &attributes)
{
    std::vector<std::string> arguments{"secret-tool", "clear"};
    for (const auto &[name, value] : attributes) {
        arguments.push_back(name);
        arguments.push_back(value);
    }
    // secret-tool ends with status 1 when nothing matched.
    const int status = runTool(arguments, "");
    if (status != 0 && status != 1)
        throw std::runtime_error("secret-tool clear failed: " + readFile(m_folder + "/tool.log"));
}

void PrivateKeyring::lock()
{
    GDBusConnection *connection = connect();
    try {
        const std::string collection = defaultCollection(connection);
        // The collection's path as a one-element object-path array, wrapped below into the call's
        // single-argument tuple.
        GVariant *paths = g_variant_new_objv(std::array<const gchar *, 1>{collection.c_str()}.data(), 1);
        g_variant_unref(call(connection, secretsName, secretsPath, "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new_tuple(&paths, 1), "(aoo)"));
        // The reply also names a prompt path, which is not handled, so the result is checked
        // through the Locked property.
        if (!collectionLocked(connection, collection))
            throw std::runtime_error("the default collection did not lock");
    } catch (...) {
        release(connection);
        throw;
    }
    release(connection);
}

int PrivateKeyring::runTool(const std::vector<std::string> &arguments, const std::string &input)
{
    std::vector<std::string> environment = this->environment();
    if (const char *path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    const std::string log = m_folder + "/tool.log";
    // Removed so that an error message shows only this run's output.
    std::filesystem::remove(log);
    Child tool = spawn(arguments, environment, true, false, log);
    try {
        writeAll(tool.input, input);
    } catch (...) {
        close(tool.input);
        // Stops the tool so a failed write leaves no process behind.
        stopChild(tool.pid);
        throw;
    }
    close(tool.input);
    const auto status = waitFor(tool.pid, toolTimeout);
    if (!status) {
        stopChild(tool.pid);
        throw std::runtime_error(arguments[0] + " " + arguments[1] + " did not finish");
    }
    // A child ended by a signal has no exit status to return.
    if (!WIFEXITED(*status))
        throw std::runtime_error(arguments[0] + " " + arguments[1] + " was killed: " + readFile(log));
    return WEXITSTATUS(*status);
}

// Sends SIGTERM, waits up to 5 s, then sends SIGKILL and waits again. Waiting reaps the child, and
// setting `pid` to -1 makes repeated calls do nothing.
void PrivateKeyring::stopChild(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!waitFor(pid, 5000ms)) {
        kill(pid, SIGKILL);
        waitFor(pid, 5000ms);
    }
    pid = -1;
}

} // namespace quillbrook::support
