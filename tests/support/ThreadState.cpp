/*
 * Reads the /proc stat line of one thread of this process and cuts off the command name. The state
 * and processor-time queries use what is left. The two wait functions poll those queries with
 * short sleeps until their condition holds or a time limit passes.
 */
#include "support/ThreadState.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quillbrook::support {

namespace {

// The fields after the thread's name, which may hold blanks and parentheses itself: the state
// first (field 3 of the line).
std::string fieldsAfterName(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The last ')' ends the name, whatever the name holds. Two characters on, the name and the
    // blank after it are skipped. A missing file or a short line gives an empty string.
    const std::size_t name = line.rfind(')');
    return name == std::string::npos || name + 2 > line.size() ? std::string() : line.substr(name + 2);
}

} // namespace

bool asleep(pid_t tid)
{
    // The state letter is the first field after the name. An empty string, as for a thread that is
    // gone, counts as not asleep.
    return fieldsAfterName(tid).starts_with('S');
}

void waitUntilAsleep(pid_t tid)
{
    using namespace std::chrono_literals;
    for (const auto start = std::chrono::steady_clock::now();
         !asleep(tid) && std::chrono::steady_clock::now() - start < 20s;)
        std::this_thread::sleep_for(1ms);
}

long processorTicks(pid_t tid)
{
    std::istringstream fields(fieldsAfterName(tid));
    std::string field;
    long ticks = 0;
    // utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14)
            ticks += std::stol(field);
    }
    return ticks;
}

void waitForProcessorTicks(pid_t tid, long ticks)
{
    using namespace std::chrono_literals;
    const long from = processorTicks(tid);
    for (const auto start = std::chrono::steady_clock::now();
         processorTicks(tid) - from < ticks && !fieldsAfterName(tid).empty() &&
         std::chrono::steady_clock::now() - start < 60s;)
        std::this_thread::sleep_for(5ms);
}

} // namespace quillbrook::support
