#pragma once

// Test helpers shared by the MCP server tests: pipes, whole writes and reading
// JSON lines with a fail-safe deadline, so a broken server fails a test instead
// of hanging it.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quillbrook::protocol::test {

inline constexpr std::chrono::seconds failSafe{30};

inline void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;

    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe()
    {
        closeFd(readEnd);
        closeFd(writeEnd);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

inline void writeAllTo(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::runtime_error("test write failed");
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads lines from one descriptor; a line is handed out without its "\n".
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}

    // The next line, or nothing at end of stream. Waiting longer than the
    // fail-safe throws.
    std::optional<std::string> next()
    {
        const auto deadline = std::chrono::steady_clock::now() + failSafe;
        for (;;) {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw std::runtime_error("no line arrived in time");
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[65536];
            const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw std::runtime_error("test read failed");
            if (count == 0) {
                if (m_buffer.empty())
                    return std::nullopt;
                std::string rest;
                rest.swap(m_buffer);
                return rest;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

private:
    int m_fd;
    std::string m_buffer;
};

} // namespace quillbrook::protocol::test
