#pragma once

// Many MCP sessions at once in this process, served as the agent serves them (a QuillbrookServer
// on each socket, one thread each, one database object), and the process's memory while they
// run. Needs no test framework: the memory benchmark uses it as well.

#include "protocol/McpServer.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quillbrook {
class MoneyMoneyDatabase;
}

namespace quillbrook::support {

// The peak resident memory (VmHWM) and the resident memory now (VmRSS) of this process, in bytes.
std::size_t peakMemory();
std::size_t residentMemory();
// Starts the peak anew from the memory resident now.
void resetPeakMemory();

// An sql_query of the largest reply: 500 rows of 60,000 letters, cut where the reply's message
// reaches its 8 MiB.
std::string largestReplyRequest();
// The same of random values: `hex(randomblob(32000))` of 2,000 rows, also cut at 8 MiB.
std::string largestRandomReplyRequest();
// An sql_query whose reply is about 2 x rows x letters bytes: the rows are written as text and as
// structured content.
std::string sizedReplyRequest(int rows, int letters);
// A tools/call request of `tool` with `arguments`.
std::string toolRequest(const std::string &tool, const std::string &argumentsJson);

// What a burst of sessions answered.
struct Burst {
    std::size_t answers = 0;      // complete answer lines received
    std::size_t answerBytes = 0;  // their bytes
    std::size_t refusals = 0;     // answers that were errors (of the protocol or of the tool)
    std::size_t busy = 0;         // of them those that said "Server busy"
    std::size_t unanswered = 0;   // sessions that got no answer at all
    double slowest = 0;           // seconds from a session's request to its last answer, the longest
};

// When the sessions' answers are due, "Server busy" if need be: as the agent's, 45 s after their
// request, having waited a minute at most in line for their turn. Given longer, they wait in line
// as long, in a budget of the process's size: a test of what holds while answers take turns need
// not fail on a loaded machine.
inline constexpr std::chrono::milliseconds answersAsServed = protocol::McpServer::defaultAnswerWithin;

// `sessions` sessions that each send `request` at once and read its answer.
Burst askAtOnce(const std::shared_ptr<MoneyMoneyDatabase> &database, int sessions, const std::string &request,
                std::chrono::milliseconds answersDue = answersAsServed);

// When an answer came, in seconds after its request was sent.
struct AnswerTiming {
    double firstByte = -1; // its first byte arrived
    double whole = -1;     // it was whole; -1 when refused, or shorter than 256 KiB
};

// `stalled` sessions send `stalledRequest` and then read their answers at `readRate` bytes a second
// (0: not at all); meanwhile, a second later, one session after another sends each of `requests`
// and reads its answer at once. Returns when each of those answers came. The stalled sessions are
// closed afterwards.
std::vector<AnswerTiming> askBesideSlowReaders(const std::shared_ptr<MoneyMoneyDatabase> &database, int stalled,
                                               const std::string &stalledRequest,
                                               const std::vector<std::string> &requests, std::size_t readRate,
                                               std::chrono::milliseconds answersDue = answersAsServed);

// `sessions` sessions that each send `lineBytes` of a request line without its end, and then all
// close their side at once, so that every server reads its last line to the end.
Burst holdLinesThenClose(const std::shared_ptr<MoneyMoneyDatabase> &database, int sessions, std::size_t lineBytes);

} // namespace quillbrook::support
