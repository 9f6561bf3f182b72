// Plays the service manager's part of socket activation for tests, as systemd does for a socket
// unit with Accept=no: holds the listening socket and, whenever a connection waits on it and no
// service runs, starts the service with the socket as descriptor 3, LISTEN_FDS=1 and
// LISTEN_PID set to the service's process id; then waits for the service to end.
//
//   quillbrook-socket-activation SOCKET STARTS PROGRAM [ARGUMENT...]
//   quillbrook-socket-activation SOCKET STARTS --unit SERVICE-UNIT
//
// With --unit each start runs the ExecStart= line of the service unit as the file holds it at that
// moment, as systemd does after a daemon-reload: a program path in double quotes ("%%" standing
// for "%") and arguments separated by blanks.
//
// Prints "ready" once the socket listens; appends each started service's process id to the file
// STARTS, one a line. A service gets SIGKILL when this program ends.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "quillbrook-socket-activation: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// The command of the unit's ExecStart= line; empty when there is none.
std::vector<std::string> unitCommand(const char *unit)
{
    std::ifstream file(unit);
    std::vector<std::string> command;
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("ExecStart="))
            continue;
        std::string word;
        bool quoted = false;
        bool inWord = false;
        for (std::size_t at = std::strlen("ExecStart="); at < line.size(); ++at) {
            const char c = line[at];
            if (c == '"') {
                quoted = !quoted;
                inWord = true;
            } else if (c == ' ' && !quoted) {
                if (inWord)
                    command.push_back(word);
                word.clear();
                inWord = false;
            } else {
                word += c;
                inWord = true;
                if (c == '%' && at + 1 < line.size() && line[at + 1] == '%')
                    ++at;
            }
        }
        if (inWord)
            command.push_back(word);
    }
    return command;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: quillbrook-socket-activation SOCKET STARTS PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const std::string starts = argv[2];

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return fail("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(listener, SOMAXCONN) != 0)
        return fail("listening");
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        pollfd entry{listener, POLLIN, 0};
        if (poll(&entry, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail("poll");
        }
        const pid_t service = fork();
        if (service < 0)
            return fail("fork");
        if (service == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (listener == 3) {
                fcntl(3, F_SETFD, 0);
            } else if (dup2(listener, 3) != 3) {
                _exit(127);
            }
            const std::string pid = std::to_string(getpid());
            setenv("LISTEN_FDS", "1", 1);
            setenv("LISTEN_PID", pid.c_str(), 1);
            if (std::strcmp(argv[3], "--unit") == 0) {
                std::vector<std::string> command = argc > 4 ? unitCommand(argv[4]) : std::vector<std::string>{};
                if (command.empty())
                    _exit(127);
                std::vector<char *> arguments;
                for (auto &word : command)
                    arguments.push_back(word.data());
                arguments.push_back(nullptr);
                execv(arguments[0], arguments.data());
            } else {
                execv(argv[3], argv + 3);
            }
            _exit(127);
        }
        if (FILE *file = std::fopen(starts.c_str(), "a")) {
            std::fprintf(file, "%d\n", static_cast<int>(service));
            std::fclose(file);
        }
        while (waitpid(service, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}
