/*
 * PdfDocument::open reads a PDF through a separate reader program under PdfReadLimits. By default
 * that program is readerProgram. It returns null for anything that is no readable PDF, a locked
 * document when a user password is needed, and otherwise one whose pageText gives each page's
 * text. Helpers write PDFs into a temporary folder, encrypt copies with the qpdf command, and
 * write shell scripts that take the reader's place to record its environment or fail as a reader
 * might. Failures surface as PdfReadError, and after provoking one the tests read a plain document
 * to show later documents are unaffected.
 */
#include "platform/PdfDocument.h"

#include "platform/UnicodeText.h"
#include "support/PdfWriter.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;

// Keeps one temporary folder per test; each helper returns the full path of the file it wrote.
class PdfDocumentTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return m_folder.file(name); }

    std::string writePdf(const std::string &name, const std::vector<std::string> &pages) const
    {
        support::writePdf(path(name), pages);
        return path(name);
    }

    std::string writeFile(const std::string &name, const std::string &bytes) const
    {
        // Binary mode writes the bytes unchanged.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    // qpdf encrypts with AES-256; an empty user password leaves the document openable.
    std::string encrypt(const std::string &source, const std::string &name, const std::string &userPassword) const
    {
        // qpdf --encrypt takes the user password, the owner password and the key length; an empty
        // user password sets only the owner one. stderr is discarded, and a failing command fails
        // the test while the path is still returned.
        const std::string command = "qpdf --encrypt '" + userPassword + "' owner-secret 256 -- '" + source + "' '"
            + path(name) + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path(name);
    }

    // nullopt passes through; otherwise the text is trimmed, so comparisons ignore whitespace
    // around a page's text.
    static std::optional<std::string> trimmedText(const PdfDocument &document, int index)
    {
        const std::optional<std::string> text = document.pageText(index);
        if (!text)
            return std::nullopt;
        return std::string(trimmedWhitespaceAndNewlines(*text));
    }

private:
    support::TemporaryFolder m_folder{"quillbrook-pdf"};
};

// Three pages: accented letters, typographic quotes, a backslash and a euro sign; an empty page;
// and text with a blank line.
const std::vector<std::string> kStatement = {
    "Kontoauszug 3/2024\nMüller & Söhne (Köln) – „Büro“ C:\\Ablage\nSaldo: 1.234,56 €",
    "",
    "Seite 3\n\nEnde",
};

TEST_F(PdfDocumentTest, ReadsTheTextOfEachPage)
{
    const auto document = PdfDocument::open(writePdf("statement.pdf", kStatement));
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->isLocked());
    EXPECT_EQ(document->pageCount(), 3);
    EXPECT_EQ(trimmedText(*document, 0), kStatement[0]);
    EXPECT_EQ(trimmedText(*document, 1), std::nullopt) << "a page without a text layer";
    ASSERT_TRUE(document->pageText(2));
    EXPECT_NE(document->pageText(2)->find("Seite 3"), std::string::npos);
    EXPECT_NE(document->pageText(2)->find("Ende"), std::string::npos);
    // No form feed is left in a page's text.
    EXPECT_EQ(document->pageText(2)->find('\f'), std::string::npos);
    // Indexes below zero or at or past the page count give nullopt.
    for (const int index : {-1, 3, 1000})
        EXPECT_EQ(document->pageText(index), std::nullopt) << index;
}

TEST_F(PdfDocumentTest, ChineseAndJapaneseTextOfFontsWithAPredefinedCMapIsRead)
{
    // Without /ToUnicode, poppler maps these fonts' codes to text through its tables for the
    // character collection, which it reads only when a page needs them.
    struct Case {
        const char *ordering;
        const char *cmap;
        std::string text;
    };
    // Each case names a character collection and the predefined CMap the built font uses.
    const std::vector<Case> cases = {
        {"Japan1", "UniJIS-UCS2-H", "口座明細書残高"},
        {"GB1", "UniGB-UCS2-H", "银行对账单余额"},
        {"CNS1", "UniCNS-UCS2-H", "銀行對帳單"},
        {"Korea1", "UniKS-UCS2-H", "은행거래명세서"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cmap);
        const std::string file =
            writeFile(std::string(c.cmap) + ".pdf", support::predefinedCMapPdfBytes(c.ordering, c.cmap, c.text));
        const auto document = PdfDocument::open(file);
        ASSERT_TRUE(document);
        EXPECT_EQ(trimmedText(*document, 0), c.text);
    }
}

TEST_F(PdfDocumentTest, TheReaderGetsNoneOfThisProcesssEnvironment)
{
    ASSERT_EQ(setenv("QUILLBROOK_SECRET_ADDRESS", "unix:path=/run/keyring", 1), 0);
    // Notes what it was given, then reads as the reader does.
    const std::string seen = path("environment.txt");
    // The script saves env's output, then execs the real reader with the same arguments, so
    // reading still works.
    const std::string program = writeFile("noting-reader", "#!/bin/sh\n/usr/bin/env > '" + seen + "'\nexec '" +
                                                                PdfDocument::readerProgram() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const auto document = PdfDocument::open(writePdf("statement.pdf", kStatement), {}, program);
    unsetenv("QUILLBROOK_SECRET_ADDRESS");
    ASSERT_TRUE(document);
    EXPECT_EQ(trimmedText(*document, 0), kStatement[0]);
    std::ifstream noted(seen);
    const std::string environment{std::istreambuf_iterator<char>(noted), {}};
    // Neither the test variable nor HOME may appear, so the reader does not inherit this process's
    // environment.
    EXPECT_EQ(environment.find("QUILLBROOK_SECRET_ADDRESS"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("HOME="), std::string::npos) << environment;
}

TEST_F(PdfDocumentTest, PagesAreReadInAnyOrderAndAgain)
{
    std::vector<std::string> pages;
    for (int n = 1; n <= 12; ++n)
        pages.push_back("Page " + std::to_string(n));
    const auto document = PdfDocument::open(writePdf("many.pdf", pages));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 12);
    // 11 before 0 reads backwards, and the second 11 reads a page again.
    for (const int index : {11, 0, 5, 11})
        EXPECT_EQ(trimmedText(*document, index), "Page " + std::to_string(index + 1));
}

TEST_F(PdfDocumentTest, DocumentWithoutPagesOpens)
{
    const auto document = PdfDocument::open(writePdf("empty.pdf", {}));
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->isLocked());
    EXPECT_EQ(document->pageCount(), 0);
    // With no pages, index 0 is already out of range.
    EXPECT_EQ(document->pageText(0), std::nullopt);
}

TEST_F(PdfDocumentTest, UserPasswordLocksTheDocument)
{
    const std::string plain = writePdf("plain.pdf", kStatement);
    const auto document = PdfDocument::open(encrypt(plain, "locked.pdf", "user-secret"));
    ASSERT_TRUE(document) << "a locked PDF still opens, so it can be told from an unreadable file";
    // A user password leaves the document openable but with no pages and no text.
    EXPECT_TRUE(document->isLocked());
    EXPECT_EQ(document->pageCount(), 0);
    EXPECT_EQ(document->pageText(0), std::nullopt);
}

TEST_F(PdfDocumentTest, OwnerPasswordAloneDoesNotLock)
{
    const std::string plain = writePdf("plain.pdf", kStatement);
    // With only an owner password the text stays readable.
    const auto document = PdfDocument::open(encrypt(plain, "restricted.pdf", ""));
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->isLocked());
    EXPECT_EQ(document->pageCount(), 3);
    EXPECT_EQ(trimmedText(*document, 0), kStatement[0]);
}

TEST_F(PdfDocumentTest, OpensThroughASymbolicLink)
{
    const std::string target = writePdf("target.pdf", {"Linked"});
    fs::create_symlink(target, path("link.pdf"));
    const auto document = PdfDocument::open(path("link.pdf"));
    ASSERT_TRUE(document);
    EXPECT_EQ(trimmedText(*document, 0), "Linked");
}

TEST_F(PdfDocumentTest, FilesThatAreNoPDFDoNotOpen)
{
    ASSERT_EQ(::mkfifo(path("fifo.pdf").c_str(), 0600), 0);
    fs::create_directory(path("folder.pdf"));
    fs::create_symlink(path("nowhere.pdf"), path("dangling.pdf"));
    const std::string unreadable = writePdf("unreadable.pdf", kStatement);
    ::chmod(unreadable.c_str(), 0);

    const std::vector<std::string> paths = {
        path("missing.pdf"),
        writeFile("empty.pdf", ""),
        writeFile("text.pdf", "Kontoauszug 3/2024\nnot a PDF at all\n"),
        writeFile("header-only.pdf", "%PDF-1.4\n%%EOF\n"),
        writeFile("garbage.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\ntrailer << >>\n"),
        path("fifo.pdf"), // would block a reader that opens it blindly
        path("folder.pdf"),
        path("dangling.pdf"),
        path(""),
    };
    ::testing::internal::CaptureStderr();
    // Each must give nullptr: missing, empty, plain text, a header with no body, a catalog naming
    // an object that is not there, a fifo, a folder, a dangling link and an empty path.
    for (const auto &file : paths)
        EXPECT_EQ(PdfDocument::open(file), nullptr) << file;
    if (::geteuid() != 0) { // root reads files without permission
        EXPECT_EQ(PdfDocument::open(unreadable), nullptr);
    }
    // stderr, captured from before the loop, must stay empty.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "poppler's messages stay silent";
}

// What reading every page of `file` with `program` under `limits` failed with; empty when it
// worked. A document that failed fails the same way at every later call.
std::string readingFailure(const std::string &program, const std::string &file, const PdfReadLimits &limits)
{
    try {
        // A PdfReadError from open or from any page read ends up in the catch.
        const auto document = PdfDocument::open(file, limits, program);
        if (!document)
            return "not a PDF";
        // The text is dropped; only a thrown error matters here.
        for (int index = 0; index < document->pageCount(); ++index)
            document->pageText(index);
        return {};
    } catch (const PdfReadError &error) {
        return error.what();
    }
}

TEST_F(PdfDocumentTest, AReaderThatRunsPastItsLimitsOrCrashesGivesAClearErrorAndTheNextDocumentIsRead)
{
    using namespace std::chrono_literals;
    const std::string statement = writePdf("statement.pdf", kStatement);
    // About 1 MB whose 8 pages each draw the same GiB of blanks: minutes of work for poppler.
    const std::string bomb = writeFile("bomb.pdf", support::blankStreamPdfBytes(8, std::uint64_t{1} << 30));
    // Stand-ins for the reader program that fail as a reader might.
    const auto reader = [&](const std::string &name, const std::string &body) {
        const std::string script = writeFile(name, "#!/bin/sh\n" + body + "\n");
        EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
        return script;
    };
    // Fields by position: wall clock, processor time, memory in bytes, stop token. Only the 2 s
    // wall clock is tight, so only it can stop the bomb.
    const PdfReadLimits clock{2s, 60s, std::uint64_t{1} << 30, {}};
    const PdfReadLimits processor{120s, 1s, std::uint64_t{1} << 30, {}};
    // 50 million array elements need more than 1 GiB; the reader may have a quarter of that.
    const std::string hog = writeFile("hog.pdf", support::numberArrayPdfBytes(50'000'000));
    // 256 << 20 is 268,435,456 bytes, which the message gives as 256 MiB.
    const PdfReadLimits memory{120s, 60s, std::uint64_t{256} << 20, {}};

    struct Case {
        const char *name;
        std::string program;
        std::string file;
        PdfReadLimits limits;
        std::string failure;
    };
    // kill $$ signals the script's own process, so the reader dies with signal 11 or 6. exit 5
    // ends it with that status, and the silent reader is ended by the 2 s clock. Output out of
    // turn has its own message, and a missing program reports the system's error text.
    const Case cases[] = {
        {"the bomb, stopped by the clock", PdfDocument::readerProgram(), bomb, clock,
         "reading took longer than 2 seconds and was stopped"},
        {"the bomb, stopped by its processor time", PdfDocument::readerProgram(), bomb, processor,
         "reading used more than 1 second of processor time and was stopped"},
        {"an array too large for the memory", PdfDocument::readerProgram(), hog, memory,
         "reading needed more than 256 MiB of memory and was stopped"},
        {"a crash", reader("crash", "kill -SEGV $$"), statement, {},
         "the PDF reader crashed with signal 11 (Segmentation fault)"},
        {"an abort after answering", reader("abort", "printf 'D\\0\\0\\0\\5\\0\\0\\0\\0\\3'; kill -ABRT $$"),
         statement, {}, "the PDF reader crashed with signal 6 (Aborted)"},
        {"an exit", reader("exit", "exit 5"), statement, {}, "the PDF reader ended unexpectedly with exit status 5"},
        {"no answer", reader("silent", "exec sleep 60"), statement, clock,
         "reading took longer than 2 seconds and was stopped"},
        {"nonsense", reader("nonsense", "printf 'Q\\0\\0\\0\\0'; exec sleep 60"), statement, {},
         "the PDF reader answered out of turn"},
        {"no reader", path("missing-reader"), statement, {},
         "the PDF reader " + path("missing-reader") + " cannot be started: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        // The reader sets no address-space limit under AddressSanitizer, whose shadow memory
        // alone would pass it.
        if (c.file == hog)
            continue;
#endif
        EXPECT_EQ(readingFailure(c.program, c.file, c.limits), c.failure);
        // After each failure a plain document is read again with the real reader.
        EXPECT_EQ(readingFailure(PdfDocument::readerProgram(), statement, {}), "");
    }
}

// A stop asked for before the reading or while the reader works ends it at once (the reader is
// killed, as at a limit), long before the wall clock's limit; the next document is read as before.
TEST_F(PdfDocumentTest, AStopEndsTheReadingAndItsReader)
{
    using namespace std::chrono_literals;
    const std::string statement = writePdf("statement.pdf", kStatement);
    const std::string bomb = writeFile("bomb.pdf", support::blankStreamPdfBytes(8, std::uint64_t{1} << 30));
    const std::string started = path("started");
    // A reader that says when it starts, then answers nothing.
    const std::string silent = writeFile("silent", "#!/bin/sh\n: > '" + started + "'\nexec sleep 60\n");
    ASSERT_EQ(::chmod(silent.c_str(), 0755), 0);
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "asked for before" : "asked for while the reader works");
        std::stop_source source;
        PdfReadLimits limits;
        // A 120 s wall clock leaves the stop as the only thing that can end the reading quickly.
        limits.wallClock = 120s;
        limits.stop = source.get_token();
        std::jthread stopper;
        if (before) {
            // Stopped before open, even the bomb ends at once.
            source.request_stop();
            EXPECT_EQ(readingFailure(PdfDocument::readerProgram(), bomb, limits), "reading was stopped");
        } else {
            // The thread polls every millisecond for started and then requests the stop;
            // std::jthread joins it when stopper goes out of scope at the end of the iteration.
            stopper = std::jthread([&] {
                while (!std::filesystem::exists(started))
                    std::this_thread::sleep_for(1ms);
                source.request_stop();
            });
            EXPECT_EQ(readingFailure(silent, statement, limits), "reading was stopped");
        }
        // A plain document reads normally after each stop.
        EXPECT_EQ(readingFailure(PdfDocument::readerProgram(), statement, {}), "");
    }
}

} // namespace
} // namespace quillbrook::platform
