#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::platform {

// The part of a program's command line that is answered before the program does its own work:
// "--help" prints the usage, "--version" the version, and an argument the program does not take
// is refused, so a mistyped flag never goes unnoticed while the program serves or opens a window.
class CommandLine {
public:
    // How many arguments, from `index` on, one argument that the program takes spans: 1 for a
    // flag, 2 for an option and its value; 0 when arguments[index] is not the program's.
    using Recognizer = std::function<std::size_t(const std::vector<std::string> &arguments, std::size_t index)>;

    // What the process says and its exit status, when it ends at once.
    struct Answer {
        int exitStatus = 0;
        std::string standardOutput;
        std::string standardError;
    };

    // Options whose value is missing when they come last, and what that value is ("a path").
    using ValueNames = std::map<std::string, std::string, std::less<>>;

    // `usage` is printed as it is; `version` is the rest of the line after the program's name.
    CommandLine(std::string program, std::string usage, std::string version, Recognizer recognizer,
                ValueNames valueNames = {});

    // For `arguments` (argument zero included): a refusal (exit status 2, one line on standard
    // error naming the first unknown argument, or the option of `valueNames` whose value is
    // missing) when any argument is not the program's, else the
    // usage or the version (exit status 0) when asked for; nothing when the program goes on.
    std::optional<Answer> answer(const std::vector<std::string> &arguments) const;

    // Writes the answer's texts and ends the process with its status.
    [[noreturn]] static void finish(const Answer &answer);

private:
    std::string m_program;
    std::string m_usage;
    std::string m_version;
    Recognizer m_recognizer;
    ValueNames m_valueNames;
};

} // namespace quillbrook::platform
