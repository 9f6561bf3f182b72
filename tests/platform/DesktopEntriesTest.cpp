/*
 * Tests for reading desktop entries: splitting an Exec value into words, turning its field codes
 * into a command for one link or file, and choosing the entry that handles a MIME type.
 * HandlerTest points the XDG data, config and desktop variables at its own temporary folder, so
 * findHandler sees only the entries and mimeapps.list files each test writes. Tests write a file
 * and then ask again, and the answer changes after each write, so findHandler is expected to read
 * the folders on every call.
 */
#include "platform/DesktopEntries.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(DesktopEntries, SplitsExecLikeTheFormat)
{
    const struct {
        const char *exec;
        std::optional<Words> words;
    } cases[] = {
        {"code --open-url %U", Words{"code", "--open-url", "%U"}},
        {"  spaced   out  ", Words{"spaced", "out"}},
        {"\"/opt/My Apps/run\" %u", Words{"/opt/My Apps/run", "%u"}},
        {R"("a \"b\" \`c\` \$d \\e")", Words{R"(a "b" `c` $d \e)"}},
        {R"("keep \n as is")", Words{R"(keep \n as is)"}},
        {"x\"joined\"y", Words{"xjoinedy"}},
        {"\"\"", Words{""}},
        {"\"unterminated", std::nullopt},
        {"", Words{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitExec(c.exec), c.words) << c.exec;
}

// %u and %U take the link, and %f takes it only when isLink is false. %F is dropped for a link,
// and an Exec with no code that can take the argument gives nullopt. %i becomes --icon and the
// icon, %c the name, %k the entry's path and %% a single %. %d %D %n %N %v %m expand to nothing,
// and a code inside a word is replaced within it. An unknown code or a lone % fails.
TEST(DesktopEntries, ExpandsFieldCodes)
{
    DesktopEntry entry;
    entry.name = "Cursor";
    entry.icon = "cursor";
    entry.path = "/usr/share/applications/cursor.desktop";
    // The link holds percent escapes, a $(...) and backquotes; every expected command carries it
    // as one unchanged word, so nothing in it is expanded or split.
    const std::string link = "cursor://x?a=1&b=%22 $(touch x) `y`";
    const struct {
        const char *exec;
        bool isLink;
        std::optional<Words> command;
    } cases[] = {
        {"cursor --open-url %U", true, Words{"cursor", "--open-url", link}},
        {"cursor %u", true, Words{"cursor", link}},
        {"cursor %f", false, Words{"cursor", link}},
        {"cursor %f", true, std::nullopt}, // a file code cannot take a link
        {"cursor %F %u", true, Words{"cursor", link}},
        {"cursor", true, std::nullopt},    // takes no argument
        {"cursor %i %c %k %u", true, Words{"cursor", "--icon", "cursor", "Cursor", entry.path, link}},
        {"cursor 100%% %d %D %n %N %v %m %u", true, Words{"cursor", "100%", link}},
        {"cursor --url=%u", true, Words{"cursor", "--url=" + link}},
        {"cursor %x %u", true, std::nullopt}, // unknown code
        {"cursor %", true, std::nullopt},
        {"flatpak run --file-forwarding com.example.App @@u %U @@", true,
         Words{"flatpak", "run", "--file-forwarding", "com.example.App", "@@u", link, "@@"}},
    };
    for (const auto &c : cases) {
        // One entry serves every case and only its Exec changes, so %c, %i and %k always expand to
        // the same name, icon and path.
        entry.exec = c.exec;
        EXPECT_EQ(entry.commandFor(link, c.isLink), c.command) << c.exec;
    }
}

// Desktop entries and mimeapps.list files in private XDG folders.
class HandlerTest : public testing::Test {
protected:
    // XDG_CURRENT_DESKTOP names two desktops; MimeAppsListsDecide shows test-mimeapps.list and
    // gnome-mimeapps.list being read for them, the first name's list going first.
    HandlerTest()
        : m_dataHome("XDG_DATA_HOME", path("data")), m_configHome("XDG_CONFIG_HOME", path("config")),
          m_dataDirs("XDG_DATA_DIRS", path("system")), m_configDirs("XDG_CONFIG_DIRS", path("xdg")),
          m_desktop("XDG_CURRENT_DESKTOP", "Test:GNOME")
    {
        // The vendor subfolder serves ids built from subfolders, and config and xdg hold
        // mimeapps.list files.
        for (const char *folder : {"data/applications/vendor", "config", "system/applications", "xdg"})
            fs::create_directories(m_root.path() / folder);
    }

    std::string path(const std::string &name) const { return (m_root.path() / name).string(); }

    // Name is set to the file's own path so a test can tell which file was found. Extra lines land
    // inside [Desktop Entry], ahead of an action group whose Exec=/bin/false must not be taken as
    // the entry's.
    void entry(const std::string &file, const std::string &mimeTypes, const std::string &extra = {}) const
    {
        std::ofstream(m_root.path() / file) << "# comment\n[Desktop Entry]\nType=Application\nName=" << file
                                            << "\nName[de]=Deutsch\nExec=/bin/true %u\nMimeType=" << mimeTypes
                                            << "\n" << extra << "[Desktop Action new]\nExec=/bin/false\n";
    }
    void list(const std::string &file, const std::string &text) const { std::ofstream(m_root.path() / file) << text; }

    // Passing true asks for an entry that can take a link; "none" stands for no entry found.
    std::string handler(const std::string &type = "x-scheme-handler/test") const
    {
        const auto found = findHandler(type, true);
        return found ? found->id : "none";
    }

private:
    // Declared before the ScopedEnvironment members, so it is built first and the folder exists
    // when their initializers call path().
    support::TemporaryFolder m_root{"handlers"};
    support::ScopedEnvironment m_dataHome;
    support::ScopedEnvironment m_configHome;
    support::ScopedEnvironment m_dataDirs;
    support::ScopedEnvironment m_configDirs;
    support::ScopedEnvironment m_desktop;
};

TEST_F(HandlerTest, DeclaringEntriesOnly)
{
    EXPECT_EQ(handler(), "none");
    entry("system/applications/other.desktop", "text/plain;");
    EXPECT_EQ(handler(), "none");
    entry("system/applications/system.desktop", "x-scheme-handler/test;");
    EXPECT_EQ(handler(), "system.desktop");
    // The user's own entry with the same id hides the system's.
    entry("data/applications/system.desktop", "text/plain;");
    // The hiding entry declares only text/plain, so no handler is left.
    EXPECT_EQ(handler(), "none");
    // Ids of entries in subfolders join the folders with "-".
    entry("data/applications/vendor/app.desktop", "x-scheme-handler/test");
    // This MimeType value has no trailing semicolon and still counts.
    EXPECT_EQ(handler(), "vendor-app.desktop");
    const auto found = findHandler("x-scheme-handler/test", true);
    ASSERT_TRUE(found);
    // The plain Name is read, not Name[de].
    EXPECT_EQ(found->name, "data/applications/vendor/app.desktop");
    // Exec comes from [Desktop Entry], not from the action group's /bin/false.
    EXPECT_EQ(found->exec, "/bin/true %u");
}

TEST_F(HandlerTest, UnusableEntriesAreSkipped)
{
    entry("data/applications/hidden.desktop", "x-scheme-handler/test;", "Hidden=true\n");
    entry("data/applications/tryexec.desktop", "x-scheme-handler/test;", "TryExec=/nonexistent/program\n");
    list("data/applications/link.desktop",
         "[Desktop Entry]\nType=Link\nName=L\nExec=/bin/true %u\nMimeType=x-scheme-handler/test;\n");
    // Hidden=true, a TryExec naming a program that does not exist, and Type=Link each drop their
    // entry.
    EXPECT_EQ(handler(), "none");
    // An Exec= without %u or %U cannot take a link.
    list("data/applications/noarg.desktop",
         "[Desktop Entry]\nType=Application\nName=No\nExec=/bin/true %f\nMimeType=x-scheme-handler/test;\n");
    EXPECT_EQ(handler(), "none");
    // Without the need for a link, the %f entry is accepted.
    EXPECT_TRUE(findHandler("x-scheme-handler/test", false));
    entry("data/applications/nodisplay.desktop", "x-scheme-handler/test;", "NoDisplay=true\nTryExec=true\n");
    // NoDisplay=true does not drop an entry, and TryExec=true names a program that is found.
    EXPECT_EQ(handler(), "nodisplay.desktop");
}

TEST_F(HandlerTest, MimeAppsListsDecide)
{
    for (const char *id : {"a.desktop", "b.desktop", "c.desktop", "d.desktop"})
        entry(std::string("data/applications/") + id, "x-scheme-handler/test;");
    // With no mimeapps.list all four entries declare the type, and a.desktop is the one chosen.
    EXPECT_EQ(handler(), "a.desktop");

    list("system/applications/mimeapps.list", "[Added Associations]\nx-scheme-handler/test=c.desktop;\n");
    // Added Associations in a list under the data dirs puts c.desktop ahead of the rest.
    EXPECT_EQ(handler(), "c.desktop");
    list("xdg/mimeapps.list", "[Default Applications]\nx-scheme-handler/test=missing.desktop;b.desktop;\n");
    // Default Applications under the config dirs outweighs that; missing.desktop names no entry,
    // so the next id, b.desktop, is taken.
    EXPECT_EQ(handler(), "b.desktop");
    // The desktop's own list goes before the plain one of the same folder.
    list("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/test=c.desktop\n");
    list("config/gnome-mimeapps.list", "[Default Applications]\nx-scheme-handler/test=d.desktop\n");
    EXPECT_EQ(handler(), "d.desktop");
    // A removal holds for its own list and the less important ones.
    list("config/test-mimeapps.list", "[Removed Associations]\nx-scheme-handler/test=d.desktop;b.desktop;c.desktop\n");
    // The removal in the first desktop's list strikes d, b and c from it and from the gnome and
    // plain lists, so a.desktop comes back from the entries alone.
    EXPECT_EQ(handler(), "a.desktop");
    EXPECT_EQ(handler("x-scheme-handler/unknown"), "none");
}

TEST_F(HandlerTest, StringEscapesComeBeforeExecQuoting)
{
    // Backslashes are undone first as string escapes (\\ and \s), then inside Exec='s quotes,
    // where only \", \`, \$ and \\ are escapes and any other backslash stays.
    list("data/applications/escaped.desktop",
         "[Desktop Entry]\nType=Application\nName=Escaped\nMimeType=x-scheme-handler/test;\n"
         "Exec=\"/opt/back\\\\slash\\sand space/run\" --name=\"a\\\\\"b\" %u\n");
    const auto entry = findHandler("x-scheme-handler/test", true);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->commandFor("test:1", true), (Words{"/opt/back\\slash and space/run", "--name=a\"b", "test:1"}));
}

} // namespace
} // namespace quillbrook::platform
