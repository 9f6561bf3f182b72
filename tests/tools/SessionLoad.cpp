/*
 * Drives servers over Unix socket pairs to measure load. runSessions starts one server thread per
 * session on one end of a socket pair, each with a StdioTransport and an McpServer that share one
 * MessageBudget, and hands the other ends to a client function. askAtOnce, askBesideSlowReaders
 * and holdLinesThenClose are such clients: they write requests built by toolRequest and its
 * sql_query helpers, and readAnswers tallies the replies into a Burst. runSessions joins every
 * server before closing the client ends, so each client must make its servers finish, either by
 * closing its write side or by shutting the socket down.
 */
#include "SessionLoad.h"

#include "protocol/CompatibleTransport.h"
#include "protocol/StdioTransport.h"
#include "tools/QuillbrookServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillbrook::support {

namespace {

// Returns the number after key on the matching line of /proc/self/status, in bytes. The file gives
// kB, so "VmRSS: 2048 kB" yields 2097152; if no line starts with key, the result is 0.
std::size_t statusValue(const std::string &key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoul(line.substr(key.size())) * 1024;
    }
    return 0;
}

void writeAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // Stops at the first error or zero-length send, leaving the rest unsent; MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE.
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

// Reads answer lines until the server closes its side, keeping only their first and last bytes
// (enough to tell an error: a protocol error starts with "error", a tool's ends with "isError";
// an error's text is in its first 512 bytes), so that the client side holds no copy of a large
// answer.
void readAnswers(int fd, Burst &burst)
{
    // head keeps the first 512 bytes of the current line and tail the last 32, which is room
    // enough for the 14 bytes of "isError":true.
    std::vector<char> chunk(64 * 1024);
    std::string head;
    std::string tail;
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            const char c = chunk[static_cast<std::size_t>(i)];
            // Every byte counts toward answerBytes, newlines included.
            ++burst.answerBytes;
            if (c != '\n') {
                if (head.size() < 512)
                    head.push_back(c);
                tail.push_back(c);
                if (tail.size() > 32)
                    tail.erase(0, 1);
                continue;
            }
            // A newline ends one answer. It counts as a refusal when it is a protocol error or a
            // tool error, and "Server busy" in the head marks that refusal as busy.
            ++burst.answers;
            if (head.rfind(R"({"error")", 0) == 0 || tail.find(R"("isError":true)") != std::string::npos) {
                ++burst.refusals;
                if (head.find("Server busy") != std::string::npos)
                    ++burst.busy;
            }
            head.clear();
            tail.clear();
        }
    }
}

// Runs `client` on one end of a socket pair per session while a server serves the other end, as
// QuillbrookServer::run() does, with answers due `answersDue` after their request.
template <typename Client>
Burst runSessions(const std::shared_ptr<MoneyMoneyDatabase> &database, int sessions,
                  std::chrono::milliseconds answersDue, Client client)
{
    using Budget = protocol::MessageBudget;
    std::optional<Budget> own;
    // With answersAsServed the sessions share the process-wide budget; any other due time gets a
    // budget of its own, with the same process sizes and that due time.
    if (answersDue != answersAsServed)
        own.emplace(Budget::processCapacity, Budget::processAllowance, Budget::processSeats, answersDue,
                    Budget::processReserve);
    Budget &budget = own ? *own : Budget::process();
    std::vector<int> clientEnds;
    std::vector<std::thread> servers;
    for (int i = 0; i < sessions; ++i) {
        int ends[2];
        // A failed socketpair stops the creation of sessions, so fewer sessions than asked may
        // run.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            break;
        clientEnds.push_back(ends[0]);
        // The lambda copies the database pointer and the server end. The budget is captured by
        // reference and outlives the threads, which are joined before runSessions returns.
        servers.emplace_back([database, answersDue, &budget, fd = ends[1]] {
            // adopt hands ownership of the server end to the transport, which reads and writes
            // through the same descriptor.
            protocol::StdioTransport transport(fd, fd, protocol::StdioTransport::Ownership::adopt, budget);
            protocol::McpServer server =
                tools::QuillbrookServer{database, std::nullopt, [] { return true; }}.makeServer(budget);
            server.setAnswerWithin(answersDue);
            protocol::CompatibleTransport compatible(transport);
            server.run(compatible);
        });
    }
    Burst burst = client(clientEnds);
    for (std::thread &server : servers)
        server.join();
    // The client ends are closed only after every server thread has ended.
    for (const int fd : clientEnds)
        ::close(fd);
    return burst;
}

Burst sum(const std::vector<Burst> &bursts)
{
    Burst total;
    for (const Burst &burst : bursts) {
        total.answers += burst.answers;
        total.answerBytes += burst.answerBytes;
        total.refusals += burst.refusals;
        total.busy += burst.busy;
        // A session that got no answer at all counts as one unanswered session; otherwise its own
        // unanswered count is added, and slowest keeps the largest time.
        total.unanswered += burst.answers == 0 ? 1 : burst.unanswered;
        total.slowest = std::max(total.slowest, burst.slowest);
    }
    return total;
}

} // namespace

std::size_t peakMemory() { return statusValue("VmHWM:"); }
std::size_t residentMemory() { return statusValue("VmRSS:"); }

void resetPeakMemory()
{
    // Writing 5 to clear_refs resets the peak resident size that VmHWM reports to the current
    // resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string toolRequest(const std::string &tool, const std::string &argumentsJson)
{
    const nlohmann::json request = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", tool}, {"arguments", nlohmann::json::parse(argumentsJson)}}}};
    // Each request is one JSON-RPC line, always with id 1; argumentsJson must be valid JSON, since
    // it is parsed here.
    return request.dump() + "\n";
}

std::string sizedReplyRequest(int rows, int letters)
{
    // A recursive CTE yields the rows 1 to rows, each with a filler of `letters` x characters, so
    // 10 rows of 50000 give 500000 letters.
    const nlohmann::json arguments = {
        {"sql", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " + std::to_string(rows)
                    + ") SELECT printf('%.*c', " + std::to_string(letters) + ", 'x') AS filler FROM r"}};
    return toolRequest("sql_query", arguments.dump());
}

std::string largestReplyRequest()
{
    // 500 rows of 60000 x characters each, 30 million letters in all, with the limit set to match
    // the row count.
    const nlohmann::json arguments = {
        {"sql", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 500) "
                "SELECT i, printf('%.*c', 60000, 'x') AS filler FROM r"},
        {"limit", 500}};
    return toolRequest("sql_query", arguments.dump());
}

std::string largestRandomReplyRequest()
{
    // 2000 rows of 64000 hex digits each, from 32000 random bytes per row, with the limit set to
    // 500.
    const nlohmann::json arguments = {
        {"sql", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2000) "
                "SELECT hex(randomblob(32000)) FROM r"},
        {"limit", 500}};
    return toolRequest("sql_query", arguments.dump());
}

Burst askAtOnce(const std::shared_ptr<MoneyMoneyDatabase> &database, int sessions, const std::string &request,
                std::chrono::milliseconds answersDue)
{
    return runSessions(database, sessions, answersDue, [&](const std::vector<int> &ends) {
        std::vector<Burst> bursts(ends.size());
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            // Each client writes its request and closes its write side so that the server sees the
            // end of input, then reads until the server closes; slowest is that session's time
            // from writing to the last byte.
            clients.emplace_back([&, i] {
                const auto start = std::chrono::steady_clock::now();
                writeAll(ends[i], request);
                ::shutdown(ends[i], SHUT_WR);
                readAnswers(ends[i], bursts[i]);
                bursts[i].slowest = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
        }
        for (std::thread &client : clients)
            client.join();
        return sum(bursts);
    });
}

std::vector<AnswerTiming> askBesideSlowReaders(const std::shared_ptr<MoneyMoneyDatabase> &database, int stalled,
                                               const std::string &stalledRequest,
                                               const std::vector<std::string> &requests, std::size_t readRate,
                                               std::chrono::milliseconds answersDue)
{
    std::vector<AnswerTiming> timings;
    const int sessions = stalled + static_cast<int>(requests.size());
    runSessions(database, sessions, answersDue, [&](const std::vector<int> &ends) {
        std::atomic<bool> done{false};
        std::vector<std::thread> slow;
        for (int i = 0; i < stalled; ++i) {
            // The stalled sessions write their request but keep their write side open until the
            // end.
            writeAll(ends[static_cast<std::size_t>(i)], stalledRequest);
            slow.emplace_back([&, fd = ends[static_cast<std::size_t>(i)]] {
                // Reading readRate / 10 bytes every 100 ms gives about readRate bytes a second;
                // with readRate 0 nothing is read, and the chunk of one byte goes unused.
                std::vector<char> chunk(readRate > 0 ? readRate / 10 : 1);
                while (!done) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    // A return of zero means the server has closed its side, which ends this
                    // reader; an empty socket returns -1 without waiting, and the loop goes on.
                    if (readRate > 0 && ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT) == 0)
                        return;
                }
            });
        }
        // The pause gives the stalled sessions' replies a second to get under way before the timed
        // requests are written.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const int fd = ends[static_cast<std::size_t>(stalled) + i];
            const auto start = std::chrono::steady_clock::now();
            writeAll(fd, requests[i]);
            ::shutdown(fd, SHUT_WR);
            const auto since = [&start] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            AnswerTiming timing;
            pollfd entry{fd, POLLIN, 0};
            // Blocks until the answer's first byte or the end of the stream; in either case
            // firstByte records the time.
            if (poll(&entry, 1, -1) > 0)
                timing.firstByte = since();
            Burst burst;
            readAnswers(fd, burst);
            // whole is set only for a single answer that was no refusal and is larger than 256
            // KiB, so a small error reply leaves it unset.
            if (burst.answers == 1 && burst.refusals == 0 && burst.answerBytes > 256 * 1024)
                timing.whole = since();
            timings.push_back(timing);
        }
        done = true;
        for (std::thread &thread : slow)
            thread.join();
        for (int i = 0; i < stalled; ++i)
            ::shutdown(ends[static_cast<std::size_t>(i)], SHUT_RDWR);
        // The results go out through timings, which is captured by reference; the Burst returned
        // here is empty.
        return Burst{};
    });
    return timings;
}

Burst holdLinesThenClose(const std::shared_ptr<MoneyMoneyDatabase> &database, int sessions, std::size_t lineBytes)
{
    return runSessions(database, sessions, answersAsServed, [&](const std::vector<int> &ends) {
        // The line opens a JSON string that it never closes, carries no newline, and is padded
        // with x up to lineBytes; a smaller lineBytes leaves the prefix as it is.
        std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"pad":")";
        line.append(lineBytes > line.size() ? lineBytes - line.size() : 0, 'x');
        std::vector<std::thread> writers;
        for (const int fd : ends)
            writers.emplace_back([&line, fd] { writeAll(fd, line); });
        for (std::thread &writer : writers)
            writer.join();
        for (const int fd : ends)
            ::shutdown(fd, SHUT_WR);
        std::vector<Burst> bursts(ends.size());
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < ends.size(); ++i)
            readers.emplace_back([&, i] { readAnswers(ends[i], bursts[i]); });
        for (std::thread &reader : readers)
            reader.join();
        return sum(bursts);
    });
}

} // namespace quillbrook::support
