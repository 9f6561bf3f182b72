/*
 * Checks a program's arguments before it starts its own work: the program's recognizer claims each
 * argument it takes, while "--help", "--version" and anything unclaimed lead to an Answer that
 * finish prints before ending the process.
 */
#include "platform/CommandLine.h"

#include <cstdio>
#include <cstdlib>

namespace quillbrook::platform {

CommandLine::CommandLine(std::string program, std::string usage, std::string version, Recognizer recognizer,
                         ValueNames valueNames)
    : m_program(std::move(program)), m_usage(std::move(usage)), m_version(std::move(version)),
      m_recognizer(std::move(recognizer)), m_valueNames(std::move(valueNames))
{
}

std::optional<CommandLine::Answer> CommandLine::answer(const std::vector<std::string> &arguments) const
{
    bool help = false;
    bool version = false;
    // Argument zero is skipped, and help or version is only noted, so every other argument is
    // still checked: "prog --help --bogus" exits with status 2.
    for (std::size_t index = 1; index < arguments.size();) {
        const std::string &argument = arguments[index];
        if (argument == "--help" || argument == "--version") {
            (argument == "--help" ? help : version) = true;
            ++index;
            continue;
        }
        const std::size_t taken = m_recognizer(arguments, index);
        if (taken == 0) {
            // The "needs" message appears only when the option is the last argument; with a
            // following value the recognizer refused, this gives the unknown-option text instead.
            if (const auto value = m_valueNames.find(argument);
                value != m_valueNames.end() && index + 1 == arguments.size())
                return Answer{2, {}, m_program + ": " + argument + " needs " + value->second + " (see " + m_program +
                                         " --help)\n"};
            // A lone "-" counts as an argument, not an option.
            const char *what = argument.starts_with("-") && argument != "-" ? "unknown option " : "unexpected argument ";
            return Answer{2, {}, m_program + ": " + what + argument + " (see " + m_program + " --help)\n"};
        }
        index += taken;
    }
    // When both are given, help wins over version.
    if (help)
        return Answer{0, m_usage, {}};
    if (version)
        return Answer{0, m_program + " " + m_version + "\n", {}};
    return std::nullopt;
}

void CommandLine::finish(const Answer &answer)
{
    std::fwrite(answer.standardOutput.data(), 1, answer.standardOutput.size(), stdout);
    std::fwrite(answer.standardError.data(), 1, answer.standardError.size(), stderr);
    // Passing null flushes every open output stream before the exit.
    std::fflush(nullptr);
    std::exit(answer.exitStatus);
}

} // namespace quillbrook::platform
