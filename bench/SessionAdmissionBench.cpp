// Whether a new session gets in while others hold the message budget, served as the agent serves
// sessions (a stdio transport and a QuillbrookServer per socket, one thread each, the process's
// own budget). 128 idle sessions take every seat; three dripping lines (two of 15.5 MiB and one
// that leaves 32 KiB of the shared 32 MiB) each get a byte a second. Then, over 75 s:
//  - a new session every second for 9 s sends "initialize" and a ping of 64 KiB: "init_ms" and
//    "ping64_ms" (medians of the answered ones, ms), "init_ok" and "ping64_ok" (answered of 9);
//  - "drip_end_s": when the last dripping line was answered as dropped, seconds after its first
//    byte (-1: one still held at the end), and "dripN_s" the same for each;
//  - a new session every 5 s sends a request of 4 MiB: "big_ok_s" when one was first answered
//    (-1: refused all the time).

#include "BenchSupport.h"
#include "database/MoneyMoneyDatabase.h"
#include "protocol/MessageBudget.h"
#include "protocol/StdioTransport.h"
#include "support/FixtureDatabase.h"
#include "tools/QuillbrookServer.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace quillbrook;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::shared_ptr<MoneyMoneyDatabase> database()
{
    static const auto object = support::openDatabase(
        bench::cachedDatabase("ReplyMemoryBench.sqlite", support::sampleOptions()), bench::sharedSnapshotFolder());
    return object;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One session served on its own thread; the bench holds the client's end.
class Session {
public:
    Session()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair failed");
        m_client = ends[0];
        m_server = std::thread([fd = ends[1]] {
            protocol::StdioTransport transport(fd, fd, protocol::StdioTransport::Ownership::adopt);
            const tools::QuillbrookServer server{database(), std::nullopt, [] { return true; }};
            server.run(transport);
        });
    }
    ~Session()
    {
        ::shutdown(m_client, SHUT_WR);
        // The rest of the answers is read, so that no server waits to write.
        while (nextLine(Clock::now() + 60s)) {
        }
        m_server.join();
        ::close(m_client);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool send(const std::string &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            done += static_cast<std::size_t>(written);
        }
        return true;
    }

    // The next answer line, or nothing when the output ended or the deadline passed.
    std::optional<std::string> nextLine(Clock::time_point deadline)
    {
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry{m_client, POLLIN, 0};
            if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t count = ::read(m_client, chunk, sizeof chunk);
            if (count <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Sends `request` and waits for its answer: the milliseconds it took, or nothing when it was
    // an error or did not come within 10 s.
    std::optional<double> ask(const std::string &request)
    {
        const auto sent = Clock::now();
        if (!send(request + "\n"))
            return std::nullopt;
        const auto line = nextLine(sent + 10s);
        if (!line || line->find(R"("result")") == std::string::npos)
            return std::nullopt;
        return seconds(Clock::now() - sent) * 1000;
    }

private:
    int m_client = -1;
    std::thread m_server;
    std::string m_buffer;
};

std::string ping(std::size_t length)
{
    std::string line = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
    const std::string end = "\"}}";
    line.append(length - line.size() - end.size(), 'p');
    return line + end;
}

const std::string initialize = nlohmann::json{
    {"jsonrpc", "2.0"},
    {"id", 1},
    {"method", "initialize"},
    {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()},
                {"clientInfo", {{"name", "newcomer"}, {"version", "1"}}}}}}.dump();

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void admission(benchmark::State &state)
{
    const protocol::MessageBudget &budget = protocol::MessageBudget::process();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Session>> idle;
        for (int i = 0; i < 128; ++i) {
            idle.push_back(std::make_unique<Session>());
            idle.back()->ask(initialize);
        }
        // The dripping lines: two of 15.5 MiB, then one grown until 32 KiB of the budget are left.
        const std::string start = R"({"jsonrpc":"2.0","id":"drip","method":"ping","params":{"pad":")";
        std::vector<std::unique_ptr<Session>> dripping;
        for (int i = 0; i < 3; ++i)
            dripping.push_back(std::make_unique<Session>());
        const auto firstByte = Clock::now();
        for (int i = 0; i < 2; ++i)
            dripping[i]->send(start + std::string(15 * 1024 * 1024 + 512 * 1024 - start.size(), 'x'));
        const auto settle = [&](std::size_t bytes) {
            const auto until = Clock::now() + 5s;
            while (budget.taken() < bytes && Clock::now() < until)
                std::this_thread::sleep_for(1ms);
        };
        settle(31 * 1024 * 1024 - 256 * 1024);
        // One byte more, read alone: a transport that reads a chunk ahead takes that chunk now, not
        // at the first drip (which would then find the budget used up and drop its own line).
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < 2; ++i)
            dripping[i]->send("x");
        std::this_thread::sleep_for(200ms);
        dripping[2]->send(start);
        const std::size_t target = budget.capacity() - 32 * 1024;
        while (budget.taken() < target && Clock::now() - firstByte < 20s) {
            const std::size_t before = budget.taken();
            dripping[2]->send(std::string(std::min<std::size_t>(1024, target - before), 'x'));
            settle(before + 1);
        }
        const std::size_t taken = std::min(budget.taken(), budget.capacity());
        state.counters["free_kib"] = static_cast<double>(budget.capacity() - taken) / 1024;

        std::atomic<bool> running{true};
        std::vector<double> ends(3, -1);
        std::vector<std::thread> watchers;
        for (int i = 0; i < 3; ++i) {
            watchers.emplace_back([&, i] {
                const auto until = firstByte + 75s;
                while (running && Clock::now() < until) {
                    if (dripping[i]->nextLine(std::min(until, Clock::now() + 200ms))) {
                        ends[i] = seconds(Clock::now() - firstByte);
                        return;
                    }
                }
            });
        }
        std::thread drip([&] {
            while (running && Clock::now() - firstByte < 75s) {
                for (auto &session : dripping)
                    session->send("x");
                std::this_thread::sleep_for(1s);
            }
        });

        std::vector<double> inits;
        std::vector<double> pings;
        for (int i = 0; i < 9; ++i) {
            const auto next = Clock::now() + 1s;
            Session newcomer;
            if (const auto took = newcomer.ask(initialize))
                inits.push_back(*took);
            if (const auto took = newcomer.ask(ping(64 * 1024)))
                pings.push_back(*took);
            std::this_thread::sleep_until(next);
        }
        double bigServed = -1;
        const std::string big = ping(4 * 1024 * 1024);
        while (bigServed < 0 && Clock::now() - firstByte < 75s) {
            const auto next = Clock::now() + 5s;
            Session asking;
            if (asking.ask(big))
                bigServed = seconds(Clock::now() - firstByte);
            std::this_thread::sleep_until(next);
        }
        while (Clock::now() - firstByte < 75s && *std::min_element(ends.begin(), ends.end()) < 0)
            std::this_thread::sleep_for(100ms);
        running = false;
        drip.join();
        for (std::thread &watcher : watchers)
            watcher.join();

        state.counters["init_ms"] = median(inits);
        state.counters["init_ok"] = static_cast<double>(inits.size());
        state.counters["ping64_ms"] = median(pings);
        state.counters["ping64_ok"] = static_cast<double>(pings.size());
        const bool allEnded = *std::min_element(ends.begin(), ends.end()) >= 0;
        state.counters["drip_end_s"] = allEnded ? *std::max_element(ends.begin(), ends.end()) : -1;
        for (std::size_t i = 0; i < ends.size(); ++i)
            state.counters["drip" + std::to_string(i) + "_s"] = ends[i];
        state.counters["big_ok_s"] = bigServed;
    }
}

} // namespace

BENCHMARK(admission)->Name("SessionAdmission")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
