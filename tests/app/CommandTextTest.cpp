#include "look/CommandText.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace quillbrook::app {
namespace {

// Lines break between the shell's words, never inside quotes (a path with spaces, commas or an
// escaped quote), and a JSON object's word also between its members.
TEST(CommandText, BreaksOnlyBetweenShellWordsAndJsonMembers)
{
    QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospace.setPixelSize(10);
    const QFontMetrics metrics(monospace);
    const int character = metrics.horizontalAdvance(u'x');
    struct Case {
        QString command;
        int columns;
        QStringList lines;
    };
    for (const Case &c : {
             Case{"claude mcp add --scope user quillbrook -- \"/opt/My Apps/quillbrook-mcp\"", 41,
                  {"claude mcp add --scope user quillbrook --", "\"/opt/My Apps/quillbrook-mcp\""}},
             Case{"claude mcp add --scope user quillbrook -- \"/opt/My Apps/quillbrook-mcp\"", 20,
                  {"claude mcp add", "--scope user", "quillbrook --", "\"/opt/My Apps/quillbrook-mcp\""}},
             // A word wider than a line stays whole.
             Case{"codex mcp add quillbrook -- \"/a/b/c/d/e/f/g h/i/quillbrook-mcp\"", 16,
                  {"codex mcp add", "quillbrook --", "\"/a/b/c/d/e/f/g h/i/quillbrook-mcp\""}},
             // Single quotes with an escaped quote between them: one word.
             Case{"gemini mcp add --scope user quillbrook '/it'\\''s mine/$x/q'", 32,
                  {"gemini mcp add --scope user", "quillbrook '/it'\\''s mine/$x/q'"}},
             Case{"code --add-mcp '{\"name\":\"quillbrook\",\"type\":\"stdio\",\"command\":\"/a, b/q\"}'", 30,
                  {"code --add-mcp", "'{\"name\":\"quillbrook\",", "\"type\":\"stdio\",", "\"command\":\"/a, b/q\"}'"}},
             // The path's escaped quote and comma are no member boundary.
             Case{"code --add-mcp '{\"name\":\"quillbrook\",\"command\":\"/x\\\",\\\"y/q\"}'", 24,
                  {"code --add-mcp", "'{\"name\":\"quillbrook\",", "\"command\":\"/x\\\",\\\"y/q\"}'"}},
             Case{"short one", 40, {"short one"}},
         }) {
        QStringList lines;
        const int width = c.columns * character + character / 2; // a little to spare for rounding
        for (const auto &[first, last] : CommandText::breakBetweenWords(c.command, metrics, width))
            lines.append(c.command.mid(first, last - first));
        EXPECT_EQ(lines, c.lines) << c.command.toStdString() << " at " << c.columns;
    }
}

} // namespace
} // namespace quillbrook::app
