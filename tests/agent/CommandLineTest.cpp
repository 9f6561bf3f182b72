// The command lines of quillbrook-mcp and quillbrook, run as the built programs: usage, version,
// refused arguments, no display; and their usage texts against their manual pages.

#include "AgentHarness.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace quillbrook::agenttest {
namespace {

namespace fs = std::filesystem;

// One run's result. exitCode starts at -1 and is overwritten by whatever Process::exitCode
// reports. output holds each line of standard output, each ended by "\n". error holds standard
// error, which is read after output.
struct Outcome {
    int exitCode = -1;
    std::string output;
    std::string error;
};

// Runs `program` with `arguments` and exactly `environment`, its standard input an open pipe that
// is never written: a program that served instead of answering would hang and fail the test.
Outcome run(const std::string &program, const std::vector<std::string> &arguments,
            const std::vector<std::string> &environment)
{
    // The argument list starts with the program itself, followed by the given arguments, so
    // callers pass only the arguments proper.
    Process::Options options;
    options.arguments = {program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    Process process(options);
    Outcome outcome;
    // Standard output is read line by line until readLine yields no value. Each line gets its "\n"
    // back, so the version patterns can require the trailing newline. Standard error and the exit
    // code are taken only after that.
    while (const auto line = process.readLine())
        outcome.output += *line + "\n";
    outcome.error = process.readError();
    outcome.exitCode = process.exitCode();
    return outcome;
}

// Reads the whole file as one string. A file that cannot be opened gives an empty string, so a
// missing page fails the comparisons below rather than throwing.
std::string readFile(const fs::path &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The pages sit one level above QUILLBROOK_TEST_SOURCE_DIR, in docs/man, with section suffix ".1".
// For example, "quillbrook" reads docs/man/quillbrook.1.
std::string manPage(const std::string &name)
{
    return readFile(fs::path(QUILLBROOK_TEST_SOURCE_DIR) / ".." / "docs" / "man" / (name + ".1"));
}

// No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set, so the app sees no graphical session
// unless a case adds one. The sanitizer option variables are copied over only when the test
// process has them, so sanitizer builds keep their settings in the child.
std::vector<std::string> minimalEnvironment()
{
    std::vector<std::string> entries = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            entries.push_back(std::string(name) + "=" + value);
    }
    return entries;
}

// Whether Qt's Wayland platform plugin is installed where Debian's Qt 6 keeps its plugins.
bool qtWaylandPluginInstalled()
{
    // The error_code forms of the iteration end a loop on error instead of throwing, so a missing
    // /usr/lib64 just means nothing is found there.
    std::error_code error;
    for (const fs::path &lib : {fs::path("/usr/lib"), fs::path("/usr/lib64")}) {
        for (fs::directory_iterator entry(lib, error), end; !error && entry != end; entry.increment(error)) {
            // Both layouts are tried under every entry of /usr/lib and /usr/lib64.
            for (const fs::path &platforms : {entry->path() / "qt6" / "plugins" / "platforms",
                                              entry->path() / "plugins" / "platforms"}) {
                // A separate error code for the inner loop keeps a folder without plugins from
                // stopping the outer iteration.
                std::error_code inner;
                for (fs::directory_iterator plugin(platforms, inner), last; !inner && plugin != last;
                     plugin.increment(inner)) {
                    // Any file whose name begins with libqwayland is enough.
                    if (plugin->path().filename().string().starts_with("libqwayland"))
                        return true;
                }
            }
        }
    }
    return false;
}

// One row of the table below. Rows run in order, each in its own process, and exitCode must match
// exactly.
struct Case {
    std::string program; // "quillbrook-mcp" or "quillbrook"
    std::vector<std::string> arguments;
    // These entries are appended after minimalEnvironment's, so "DISPLAY=" gives the child an
    // empty DISPLAY rather than none.
    std::vector<std::string> environment; // on top of a minimal one without any display
    int exitCode;
    std::string output; // a regular expression for all of standard output
    std::string error;  // all of standard error, exactly
};

// Builds the one-line refusal both programs print. For example, unknown("quillbrook", "unknown
// option", "--bogus") gives "quillbrook: unknown option --bogus (see quillbrook --help)\n".
std::string unknown(const std::string &program, const std::string &what, const std::string &argument)
{
    return program + ": " + what + " " + argument + " (see " + program + " --help)\n";
}

TEST(CommandLineTest, BothProgramsAnswerTheirFlagsAndRefuseWhatTheyDoNotTake)
{
    // The skip covers the quillbrook-mcp rows too, since all rows share this one test.
    if (appProgram().empty())
        GTEST_SKIP() << "the quillbrook program is not built";
    // The rows below expect this line not only with nothing set but also with QT_QPA_PLATFORM=xcb
    // alone, with an empty DISPLAY, and with -platform xcb given over QT_QPA_PLATFORM=offscreen.
    const std::string noDisplay =
        "quillbrook: needs a graphical session, and neither DISPLAY nor WAYLAND_DISPLAY is set\n";
    // Left without its newline: each connection row appends the variables it set in parentheses,
    // then the optional Wayland hint, then "\n".
    const std::string noConnection = "quillbrook: needs a graphical session, but cannot connect to it";
    // Without Qt's Wayland plugin the line says which package brings it.
    const std::string waylandHint =
        qtWaylandPluginInstalled() ? "" : "; Qt's Wayland plugin is missing: install qt6-wayland";
    // In std::regex's default ECMAScript grammar, [^]* matches any run of characters including
    // newlines. Only the first usage line is pinned, and the brackets are escaped to match
    // literally.
    const std::string mcpUsage = "Usage: quillbrook-mcp \\[--direct\\] \\[--no-sql\\]\n[^]*";
    const std::string appUsage = "Usage: quillbrook\n[^]*";
    // Every exit-2 row expects empty output and exactly one line on standard error. "--help
    // --bogus" shows that a refused argument wins over --help even when --help comes first. In the
    // "-reverse --style fusion -snapshot" row, "fusion" is taken as the value of --style, so only
    // the missing path is reported.
    const std::vector<Case> cases = {
        {"quillbrook-mcp", {"--help"}, {}, 0, mcpUsage, ""},
        {"quillbrook-mcp", {"--direct", "--no-sql", "--help"}, {}, 0, mcpUsage, ""},
        {"quillbrook-mcp", {"--version"}, {}, 0, "quillbrook-mcp 1\\.0 \\(build [0-9]+\\)\n", ""},
        {"quillbrook-mcp", {"--verbose"}, {}, 2, "", unknown("quillbrook-mcp", "unknown option", "--verbose")},
        {"quillbrook-mcp", {"--direct=1"}, {}, 2, "", unknown("quillbrook-mcp", "unknown option", "--direct=1")},
        {"quillbrook-mcp", {"-direct"}, {}, 2, "", unknown("quillbrook-mcp", "unknown option", "-direct")},
        // A look-alike of a flag never counts as the flag: it is refused.
        {"quillbrook-mcp", {"--direct", "--no-sql=1"}, {}, 2, "", unknown("quillbrook-mcp", "unknown option", "--no-sql=1")},
        {"quillbrook-mcp", {"--direct", "-no-sql"}, {}, 2, "", unknown("quillbrook-mcp", "unknown option", "-no-sql")},
        {"quillbrook-mcp", {"--direct", "stdio"}, {}, 2, "", unknown("quillbrook-mcp", "unexpected argument", "stdio")},
        {"quillbrook-mcp", {"--help", "--bogus"}, {}, 2, "", unknown("quillbrook-mcp", "unknown option", "--bogus")},
        {"quillbrook", {"--help"}, {}, 0, appUsage, ""},
        {"quillbrook", {"--version"}, {}, 0, "quillbrook 1\\.0 \\(build [0-9]+\\)\n", ""},
        {"quillbrook", {"--agent", "--help"}, {}, 0, appUsage, ""},
        {"quillbrook", {"--bogus"}, {}, 2, "", unknown("quillbrook", "unknown option", "--bogus")},
        {"quillbrook", {"--agent", "--verbose"}, {}, 2, "", unknown("quillbrook", "unknown option", "--verbose")},
        {"quillbrook", {"-snapshot"}, {}, 2, "", "quillbrook: -snapshot needs a path (see quillbrook --help)\n"},
        {"quillbrook", {"-snapshot", "a.png", "-snapshotWindow"}, {}, 2, "",
         "quillbrook: -snapshotWindow needs a window name: ready, blocked or settings (see quillbrook --help)\n"},
        {"quillbrook", {"-snapshotDark"}, {}, 2, "", "quillbrook: -snapshotDark needs a path (see quillbrook --help)\n"},
        {"quillbrook", {"setup"}, {}, 2, "", unknown("quillbrook", "unexpected argument", "setup")},
        {"quillbrook", {"--platform"}, {}, 2, "", unknown("quillbrook", "unknown option", "--platform")},
        {"quillbrook", {}, {}, 1, "", noDisplay},
        {"quillbrook", {}, {"QT_QPA_PLATFORM=xcb"}, 1, "", noDisplay},
        {"quillbrook", {}, {"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY="}, 1, "", noDisplay},
        {"quillbrook", {"-platform", "xcb"}, {"QT_QPA_PLATFORM=offscreen"}, 1, "", noDisplay},
        {"quillbrook", {"-reverse", "--style", "fusion", "-snapshot"}, {}, 2, "",
         "quillbrook: -snapshot needs a path (see quillbrook --help)\n"},
        // A display that is named but does not answer: the same one line, never Qt's abort.
        {"quillbrook", {}, {"DISPLAY=:99999"}, 1, "", noConnection + " (DISPLAY=:99999)\n"},
        {"quillbrook", {"-snapshot", "/nonexistent/shot.png", "-snapshotWindow", "ready"}, {"DISPLAY=:99999"}, 1, "",
         noConnection + " (DISPLAY=:99999)\n"},
        {"quillbrook", {"-platform", "xcb"}, {"DISPLAY=:99999", "QT_QPA_PLATFORM=offscreen"}, 1, "",
         noConnection + " (DISPLAY=:99999, QT_QPA_PLATFORM=offscreen)\n"},
        {"quillbrook", {}, {"WAYLAND_DISPLAY=wayland-99999"}, 1, "",
         noConnection + " (WAYLAND_DISPLAY=wayland-99999)" + waylandHint + "\n"},
        {"quillbrook", {}, {"WAYLAND_DISPLAY=wayland-99999", "QT_QPA_PLATFORM=wayland"}, 1, "",
         noConnection + " (WAYLAND_DISPLAY=wayland-99999, QT_QPA_PLATFORM=wayland)" + waylandHint + "\n"},
        // With a runtime folder the Wayland client library looks for the compositor there and
        // finds none; without one (above) it says so on standard error itself: one line either way.
        {"quillbrook", {}, {"WAYLAND_DISPLAY=wayland-99999", "XDG_RUNTIME_DIR=/nonexistent"}, 1, "",
         noConnection + " (WAYLAND_DISPLAY=wayland-99999)" + waylandHint + "\n"},
    };
    for (const Case &test : cases) {
        // The trace reads like a shell line. Environment entries are put in front one by one, so
        // {"A=1", "B=2"} with quillbrook gives "B=2 A=1 quillbrook".
        std::string trace = test.program;
        for (const auto &argument : test.arguments)
            trace += " " + argument;
        for (const auto &entry : test.environment)
            trace = entry + " " + trace;
        SCOPED_TRACE(trace);
        std::vector<std::string> environment = minimalEnvironment();
        environment.insert(environment.end(), test.environment.begin(), test.environment.end());
        // Any program name other than "quillbrook" runs quillbrook-mcp.
        const Outcome outcome =
            run(test.program == "quillbrook" ? appProgram() : mcpProgram(), test.arguments, environment);
        EXPECT_EQ(outcome.exitCode, test.exitCode);
        // The output is printed on failure because regex_match reports only true or false.
        EXPECT_TRUE(std::regex_match(outcome.output, std::regex(test.output))) << outcome.output;
        EXPECT_EQ(outcome.error, test.error);
    }
}

TEST(CommandLineTest, TheFlagsClientsPassStillServe)
{
    // With all_accounts set, list_accounts is expected to succeed whichever of the flag lists
    // below starts the server.
    TestWorld world;
    world.setPreferences({{"all_accounts", true}});
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{"--direct"}, {"--no-sql", "--direct"}, {"--direct", "--direct"}}) {
        SCOPED_TRACE(arguments.front());
        auto mcp = world.startMcp(arguments);
        McpSession session(*mcp);
        session.initialize();
        EXPECT_FALSE(session.callTool("list_accounts").value("isError", false));
        // Closing standard input ends the session. Exit 0 and an empty standard error show that
        // the flags raised no complaint.
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
        EXPECT_EQ(mcp->readError(), "");
    }
}

TEST(CommandLineTest, AnOffscreenPlatformCountsAsADisplay)
{
    if (appProgram().empty())
        GTEST_SKIP() << "the quillbrook program is not built";
    TestWorld world;
    // Two paths, one per way of naming the offscreen platform, so a file written by one run cannot
    // pass for the other's.
    const fs::path fromArgument = world.folder() / "argument.png";
    const fs::path fromVariable = world.folder() / "variable.png";
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"-platform", "offscreen", "-snapshot", fromArgument.string(), "-snapshotWindow", "ready"}, {}},
        {{"-snapshot", fromVariable.string(), "-snapshotWindow", "ready"}, {"QT_QPA_PLATFORM=offscreen"}},
    };
    // Offscreen, named either by argument or by QT_QPA_PLATFORM, must let the app run to exit 0.
    // The error text is printed on failure.
    for (const auto &[arguments, extra] : runs) {
        SCOPED_TRACE(arguments.front());
        const Outcome outcome = run(appProgram(), arguments, world.environment(extra));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.error;
    }
    // Checked after both runs, so each run must have written its own snapshot.
    EXPECT_TRUE(fs::exists(fromArgument));
    EXPECT_TRUE(fs::exists(fromVariable));
}

// A manual page read as text: the synopsis lines, the first paragraph of the description, each
// option with its text, and what follows the options.
struct Page {
    std::vector<std::string> synopsis;
    std::string description;
    // Pairs of tag and text in page order. Comparing two Pages compares these vectors element by
    // element, so order matters.
    std::vector<std::pair<std::string, std::string>> options;
    std::string optionsNote;
};

// The words of a macro line: arguments in double quotes keep their blanks.
std::vector<std::string> macroArguments(const std::string &line)
{
    // For `"-x PATH" a  b` the words are "-x PATH", "a" and "b". Quote marks are dropped and
    // repeated blanks give no empty words. `""` gives one empty word, because a quote alone sets
    // inWord.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// The text a line of the page's troff subset shows, fonts dropped.
std::string shownText(const std::string &line)
{
    std::string text = line;
    // Only macro lines are rewritten. Plain text lines keep their text and only get the escape
    // replacement at the end.
    if (line.starts_with(".")) {
        const auto space = line.find(' ');
        // The macro is the name between the dot and the first blank. A bare ".B" gives macro "B"
        // and no words.
        const std::string macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const auto words = macroArguments(rest);
        text.clear();
        // .B and .I join their words with blanks; the alternating ones (.BR, .RB, .BI, .IR) without.
        const bool alternating = macro.size() == 2;
        for (std::size_t index = 0; index < words.size(); ++index)
            text += (index > 0 && !alternating ? " " : "") + words[index];
    }
    // Turns the troff escape \- into a plain hyphen, so "\-\-help" compares equal to "--help" in
    // the usage text.
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

Page readPage(const std::string &troff)
{
    Page page;
    // Holds the name after the latest ".SH ", so ".SH OPTIONS" gives "OPTIONS". Text before the
    // first heading belongs to no section and is ignored.
    std::string section;
    std::string paragraph;
    std::string synopsisLine;
    // tagNext marks the line after .TP as an option's tag. afterParagraph marks that a .PP has
    // ended the option list, so later text is the note.
    bool tagNext = false;
    bool afterParagraph = false;
    std::istringstream lines(troff);
    std::string line;
    const auto append = [](std::string &to, const std::string &text) { to += (to.empty() ? "" : " ") + text; };
    // Gives the pending paragraph to the last option only when that option has no text yet, then
    // clears it. Text before the first .TP therefore finds no option and is dropped.
    const auto closeOption = [&] {
        if (!page.options.empty() && page.options.back().second.empty())
            page.options.back().second = paragraph;
        paragraph.clear();
    };
    while (std::getline(lines, line)) {
        // A heading first stores what the ending section still holds: the last synopsis line, the
        // last option's text or the note, and the description when no .PP followed its first
        // paragraph. Nothing is stored after the loop, so these count only when another heading
        // follows.
        if (line.starts_with(".SH ")) {
            if (section == "SYNOPSIS" && !synopsisLine.empty())
                page.synopsis.push_back(synopsisLine);
            if (section == "OPTIONS")
                afterParagraph ? void(page.optionsNote = paragraph) : closeOption();
            if (section == "DESCRIPTION" && page.description.empty())
                page.description = paragraph;
            section = line.substr(4);
            paragraph.clear();
            afterParagraph = false;
            continue;
        }
        if (section == "SYNOPSIS") {
            // Each .br ends one synopsis line, giving one entry per line to compare with the
            // usage's lines.
            if (line == ".br") {
                page.synopsis.push_back(synopsisLine);
                synopsisLine.clear();
            } else {
                append(synopsisLine, shownText(line));
            }
        } else if (section == "DESCRIPTION") {
            if (line == ".PP") {
                // Only the first paragraph is kept. Once description is set, later paragraphs are
                // cleared unused.
                if (page.description.empty())
                    page.description = paragraph;
                paragraph.clear();
            } else {
                append(paragraph, shownText(line));
            }
        } else if (section == "OPTIONS") {
            if (line == ".TP") {
                closeOption();
                tagNext = true;
            } else if (line == ".PP") {
                closeOption();
                afterParagraph = true;
            } else if (tagNext) {
                page.options.emplace_back(shownText(line), "");
                tagNext = false;
            } else {
                append(paragraph, shownText(line));
            }
        }
    }
    return page;
}

// The same parts of a usage text: "Usage:" lines, the paragraph after them, the "Options:" list
// (option and text apart by two blanks or more) and the paragraph after it.
Page readUsage(const std::string &usage)
{
    Page page;
    std::istringstream lines(usage);
    std::string line;
    // A blank line moves from synopsis to description and from options to note, and "Options:"
    // switches to options from any part. Blank lines inside the description or the note are
    // skipped, so their paragraphs run together.
    int part = 0; // 0 synopsis, 1 description, 2 options, 3 note
    while (std::getline(lines, line)) {
        if (line.empty()) {
            if (part == 0 || part == 2)
                ++part;
            continue;
        }
        if (line == "Options:") {
            part = 2;
            continue;
        }
        const std::string trimmed = std::regex_replace(line, std::regex("^ +"), "");
        switch (part) {
        case 0:
            // "Usage: quillbrook-mcp [--direct] [--no-sql]" is stored as "quillbrook-mcp
            // [--direct] [--no-sql]", as the page's synopsis shows it. Later synopsis lines are
            // stored without leading blanks.
            page.synopsis.push_back(line.starts_with("Usage: ") ? line.substr(7) : trimmed);
            break;
        case 1:
            page.description += (page.description.empty() ? "" : " ") + trimmed;
            break;
        case 2: {
            std::smatch match;
            // The lazy group stops at the first run of two or more blanks, so "--direct    Serve"
            // splits into "--direct" and "Serve", while a single blank stays inside the option. A
            // line with no such run continues the previous option's text after one blank.
            if (std::regex_match(trimmed, match, std::regex("(.*?)  +(.*)")))
                page.options.emplace_back(match[1], match[2]);
            else
                page.options.back().second += " " + trimmed;
            break;
        }
        default:
            page.optionsNote += (page.optionsNote.empty() ? "" : " ") + trimmed;
        }
    }
    return page;
}

TEST(CommandLineTest, UsageTextsAndManualPagesSayTheSame)
{
    for (const std::string name : {"quillbrook-mcp", "quillbrook"}) {
        SCOPED_TRACE(name);
        const std::string program = name == "quillbrook" ? appProgram() : mcpProgram();
        // A program that is not built is passed over instead of failing the test.
        if (program.empty())
            continue;
        const Outcome help = run(program, {"--help"}, minimalEnvironment());
        ASSERT_EQ(help.exitCode, 0);
        const Page usage = readUsage(help.output);
        const Page page = readPage(manPage(name));
        // Without this check, a usage text with no options and a page whose options were all
        // dropped would compare equal.
        EXPECT_FALSE(usage.options.empty());
        // Each part is compared on its own, so a failure shows which part differs.
        EXPECT_EQ(page.synopsis, usage.synopsis);
        EXPECT_EQ(page.description, usage.description);
        EXPECT_EQ(page.options, usage.options);
        EXPECT_EQ(page.optionsNote, usage.optionsNote);
    }
}

} // namespace
} // namespace quillbrook::agenttest
