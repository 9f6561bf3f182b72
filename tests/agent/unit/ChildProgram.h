#pragma once

// Real child processes under a chosen program name, for tests of what the
// system says about a process: a copy of /bin/sleep that runs as long as the
// test needs it.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::test {

// A folder that every user may enter, so a child that gives up its rights can
// still start a program from it. Removed with its contents.
class ProgramFolder {
public:
    ProgramFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "programs-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
        chmod(m_path.c_str(), 0755);
    }
    ~ProgramFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path &path() const { return m_path; }

    // A copy of the sleep program under `name`.
    std::filesystem::path copyOfSleep(const std::string &name) const
    {
        const auto target = m_path / name;
        std::filesystem::copy_file("/bin/sleep", target, std::filesystem::copy_options::overwrite_existing);
        chmod(target.c_str(), 0755);
        return target;
    }

private:
    std::filesystem::path m_path;
};

// A running child: `prepare` runs in the child after the fork (only
// async-signal-safe calls there; false means it failed), then the child
// becomes `program` sleeping a minute. The constructor returns once the new
// program runs or the child failed.
class Child {
public:
    Child(const std::filesystem::path &program, const std::function<bool()> &prepare = {})
    {
        int sync[2];
        if (pipe2(sync, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        const std::string file = program.string();
        const std::string name = program.filename().string();
        m_pid = fork();
        if (m_pid == 0) {
            close(sync[0]);
            if (!prepare || prepare())
                execl(file.c_str(), name.c_str(), "60", static_cast<char *>(nullptr));
            const char failed = 1;
            (void)!write(sync[1], &failed, 1);
            _exit(127);
        }
        close(sync[1]);
        // The write end closes at the exec (close-on-exec) or with the child.
        char byte = 0;
        ssize_t got;
        while ((got = read(sync[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        close(sync[0]);
        m_started = m_pid > 0 && got == 0;
        if (!m_started)
            ADD_FAILURE() << "the child did not start " << file;
    }
    ~Child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_started; }

private:
    pid_t m_pid = -1;
    bool m_started = false;
};

} // namespace quillbrook::test
