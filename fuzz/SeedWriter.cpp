// quillbrook-fuzz-seeds FOLDER: writes the seed corpora of the fuzz targets into FOLDER/<target>/
// (normally fuzz/corpus). Real inputs come from the sample database's own encoders; beside them
// stand hand-made edge cases, each named after what it tries.

#include "fixtures/Encoding.h"
#include "fixtures/FixtureWriter.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace quillbrook::fixtures;

// One target's seed folder, created under the root when constructed; each write stores one seed
// file in it under the given name.
class Corpus {
public:
    // create_directories does nothing when the folder already exists, so the writer can run again
    // over an existing corpus; a failure throws, and main reports it with exit status 1.
    Corpus(const fs::path &root, std::string_view target) : m_folder(root / target) { fs::create_directories(m_folder); }

    void write(const std::string &name, std::string_view bytes)
    {
        // trunc makes a rerun replace a seed of the same name instead of appending to it; files
        // whose names are no longer written stay in the folder, since nothing here removes them.
        std::ofstream file(m_folder / name, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The stream's state covers both a file that could not be opened and a write that failed.
        if (!file)
            throw std::runtime_error("cannot write " + (m_folder / name).string());
    }

private:
    fs::path m_folder;
};

// A linear search of kPayments by id; an id without an entry throws logic_error, which stops the
// whole run through main's catch.
const PaymentFact &paymentFact(std::int64_t id)
{
    for (const PaymentFact &payment : kPayments)
        if (payment.id == id)
            return payment;
    throw std::logic_error("no such payment");
}

// The room prefix that the raw-inflate fuzzer reads back from its first two bytes, low byte first;
// bits above 16 are dropped, e.g. 70000 (0x11170) gives 0x70, 0x11 and so a room of 4464.
std::string littleEndian16(std::size_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Seeds for the MMProtobuf target: one blob per payment that has one, then hand-made cases named
// after what they try.
void writePaymentBlobs(const fs::path &root)
{
    Corpus corpus(root, "mm-protobuf");
    for (const PaymentFact &payment : kPayments)
        if (payment.hasBlob)
            corpus.write("payment-" + std::to_string(payment.id), paymentBlob(payment));
    corpus.write("template-group", ProtobufWriter().bytes(1, "Wohnen").varint(2, 1).data());
    corpus.write("empty", "");
    corpus.write("group-marker", std::string("\x0b\x01\x02", 3));
    // After the leading byte come ten 0xff bytes, each with its continuation bit set, and a
    // closing 0x01, so the varint runs to eleven bytes.
    corpus.write("varint-eleven-bytes", std::string("\x08") + std::string(10, '\xff') + "\x01");
    corpus.write("length-past-end", "\x12\x7f" "abc");
    // Nine bytes of seven one-bits and a final bit 63 make a length of 2^64 - 1, beyond what an
    // int64 holds.
    corpus.write("length-beyond-int64", std::string("\x12") + std::string(9, '\xff') + "\x01");
    // A compressed field that announces more than its data holds, and one announcing the limit.
    corpus.write("compressed-size-overstated",
                 std::string(ProtobufWriter().compressed(40, "<a/>").data()).replace(3, 1, "\x7f"));
    const std::string stream = deflateRaw("x");
    // The length byte counts the four announced-size bytes plus the stream; it fits in one byte
    // only because the stream of a single letter is short.
    corpus.write("compressed-size-at-limit",
                 "\xc6\x02" + std::string(1, static_cast<char>(4 + stream.size())) + "\xff\xff\xff\x1f" + stream);
    corpus.write("text-invalid-utf8",
                 ProtobufWriter().bytes(4, "M\xc3\xbcller \xed\xa0\x80 \xc0\xaf").uuid(1, std::string(16, 'u')).data());
    // The extremes of three wire types: a fixed32 with all bits set, a negative-zero double, and a
    // varint with all 64 bits set.
    corpus.write("fixed-and-double", ProtobufWriter().fixed32(9, 0xffffffff).real(2, -0.0).varint(11, ~0ULL).data());
}

// Seeds for raw-inflate, each made of the two-byte room followed by the stream.
void writeDeflateStreams(const fs::path &root)
{
    Corpus corpus(root, "raw-inflate");
    const std::string document = sepaDocument(paymentFact(payment::batch), true);
    const std::string stream = deflateRaw(document);
    // With room equal to the document size, the stream's end and a full output come together; a
    // third of that room fills the output first; half a stream is cut off in the middle.
    corpus.write("sepa-document", littleEndian16(document.size()) + stream);
    corpus.write("sepa-document-room-short", littleEndian16(document.size() / 3) + stream);
    corpus.write("sepa-document-truncated", littleEndian16(document.size()) + stream.substr(0, stream.size() / 2));
    corpus.write("text", littleEndian16(64) + deflateRaw("Nebenkostennachzahlung 2025 Hausverwaltung Schröder & Söhne"));
    corpus.write("empty-text", littleEndian16(16) + deflateRaw(""));
    // A stored block (BFINAL, type 00, LEN 5, NLEN ~5), a fixed-code block, and a bad block type.
    corpus.write("stored-block", littleEndian16(5) + std::string("\x01\x05\x00\xfa\xff" "hallo", 10));
    corpus.write("fixed-codes", littleEndian16(8) + std::string("\x4b\x4c\x4a\x06\x00", 5));
    corpus.write("reserved-block-type", littleEndian16(8) + std::string("\x07\x00", 2));
    // Zero room: the output is full before the first byte is decoded.
    corpus.write("no-room", littleEndian16(0) + stream);
}

// Seeds for netstring; the set keeps one file for each distinct byte string, since several
// accounts can produce the same userdata or balances.
void writeNetstrings(const fs::path &root)
{
    Corpus corpus(root, "netstring");
    std::set<std::string> seen;
    for (const AccountFact &account : kAccounts) {
        const std::string userdata = accountUserdata(account);
        if (seen.insert(userdata).second)
            corpus.write("account-userdata-" + std::to_string(account.id), userdata);
        const std::string amounts = balances(account.balance, account.balance2);
        if (seen.insert(amounts).second)
            corpus.write("account-balances-" + std::to_string(account.id), amounts);
    }
    corpus.write("empty", "");
    // Signed lengths and a length with leading zeros.
    corpus.write("signed-lengths", "+3:abc,-0:,003:def,");
    // One more than the largest int64, 2^63.
    corpus.write("length-beyond-int64", "9223372036854775808:x,");
    // Five bytes are announced but only three follow.
    corpus.write("length-past-end", "5:abc,");
    corpus.write("no-terminator", "3:abc;");
    corpus.write("no-colon", "123456");
    // As in amount-texts, items alternate amount and currency; three items leave the last amount
    // without a currency.
    corpus.write("odd-items", netstrings({"12.50", "EUR", "3.00"}));
    corpus.write("amount-texts", netstrings({"1e308", "EUR", "-0", "USD", "nan", "CHF", "0x1p3", "GBP", " 4", "EUR"}));
    // The uuid value has 15 bytes, one short of the 16 that the netstring fuzzer requires for a
    // UUID text.
    corpus.write("invalid-utf8", netstringPairs({{"comment", "\xf0\x9f\x92\xb0 \xf4\x90\x80\x80 \xe2\x82 \xff"},
                                                 {"uuid", std::string(15, '\0')}}));
}

void writeSepaDocuments(const fs::path &root)
{
    Corpus corpus(root, "sepa-credit-transfer");
    corpus.write("batch", sepaDocument(paymentFact(payment::batch), true));
    corpus.write("batch-empty", sepaDocument(paymentFact(payment::batchEmpty), false));
    const std::string document = sepaDocument(paymentFact(payment::batchTruncated), true);
    // The document is cut at half its length, ending inside the XML.
    corpus.write("batch-truncated", document.substr(0, document.size() / 2));
    corpus.write("entity-declared", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaa\">]><d>&a;</d>");
    corpus.write("external-entity",
                 "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><d>&e;</d>");
    corpus.write("cdata-and-references",
                 "<Document><CdtTrfTxInf><Cdtr><Nm>M&#252;ller &amp; S&#xF6;hne<![CDATA[<x>]]></Nm></Cdtr>"
                 "<RmtInf><Ustrd> a </Ustrd><Ustrd/><Ustrd>b</Ustrd></RmtInf></CdtTrfTxInf></Document>");
    // A transaction nested inside another, and an amount far outside the range of a double.
    corpus.write("nested-transactions",
                 "<CdtTrfTxInf><CdtTrfTxInf><Amt><InstdAmt Ccy=\"EUR\">-1e999</InstdAmt></Amt></CdtTrfTxInf>"
                 "<Amt><InstdAmt>0</InstdAmt></Amt></CdtTrfTxInf>");
    // A UTF-16 little-endian byte order mark, followed by characters that each carry a zero byte.
    corpus.write("utf16", std::string("\xff\xfe<\0d\0/\0>\0", 10));
}

// Serialises node with libplist and copies the bytes into a string, then frees both the library's
// buffer and the node, so every caller hands over ownership of the node it passes.
std::string binaryPlist(plist_t node)
{
    char *data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &data, &length);
    std::string bytes(data, length);
    plist_to_bin_free(data);
    plist_free(node);
    return bytes;
}

void writePropertyLists(const fs::path &root)
{
    Corpus corpus(root, "property-list");
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    corpus.write("info-plist",
                 header + "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>MoneyMoney</string>"
                          "<key>CFBundleShortVersionString</key><string>2.4.44</string>"
                          "<key>LSMinimumSystemVersion</key><string>12.0</string>"
                          "<key>CFBundleVersion</key><integer>500</integer>"
                          "<key>NSHighResolutionCapable</key><true/>"
                          "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
                          "<array><string>moneymoney</string></array></dict></array></dict></plist>\n");
    corpus.write("root-array", header + "<plist version=\"1.0\"><array><string>x</string></array></plist>");
    corpus.write("entities", header + "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                                      "<string>2.4 &amp; &#x1F4B0;</string><data>AAEC</data><date>2026-06-01T10:00:00Z"
                                      "</date><real>2.5</real></dict></plist>");

    // The dict owns every item set into it, so freeing it in binaryPlist releases the array and
    // its members as well.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("2.4.51 ß"));
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_uint(551));
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_real(1.5));
    plist_array_append_item(array, plist_new_bool(1));
    plist_array_append_item(array, plist_new_data("\x00\x01\x02", 3));
    plist_array_append_item(array, plist_new_date(800000000, 0));
    plist_dict_set_item(dict, "Values", array);
    corpus.write("info-plist-binary", binaryPlist(dict));
    // The version key holds an integer rather than a string.
    corpus.write("binary-not-text", binaryPlist([] {
                     plist_t node = plist_new_dict();
                     plist_dict_set_item(node, "CFBundleShortVersionString", plist_new_uint(244));
                     return node;
                 }()));
    // Only the eight-byte header of a binary property list, with no body after it.
    corpus.write("binary-header-only", "bplist00");
}

// Seeds for mcp-server, each a single message as one client line carries it.
void writeMcpMessages(const fs::path &root)
{
    Corpus corpus(root, "mcp-server");
    corpus.write("initialize",
                 R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"claude-ai","version":"0.1.0"}}})");
    corpus.write("initialize-unknown-version",
                 R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"1999-01-01"}})");
    // A notification has no id, so the fuzzer expects no answer to it.
    corpus.write("initialized-notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    corpus.write("ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
    // A fractional id, and numbers at their limits: the largest uint64 and the smallest int64.
    corpus.write("echo-texts", R"({"jsonrpc":"2.0","id":1.5,"method":"echo","params":{"q":"Müller \ud83d\udcb0 \u0000",)"
                               R"("n":[1e308,-0,18446744073709551615,-9223372036854775808],"o":{"":null,"t":true}}})");
    corpus.write("echo-invalid-utf8", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"echo\",\"params\":{\"q\":\"\xff\xc3\"}}");
    corpus.write("resource-unknown",
                 R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"quillbrook://x"}})");
    corpus.write("tool-fails", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"x"}})");
    // A method for which the fuzzer's server has no handler.
    corpus.write("method-unknown", R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})");
    corpus.write("params-array", R"({"jsonrpc":"2.0","id":6,"method":"echo","params":[1]})");
    corpus.write("id-object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})");
    corpus.write("version-wrong", R"({"jsonrpc":"1.0","id":8,"method":"ping"})");
    corpus.write("response", R"({"jsonrpc":"2.0","id":9,"result":{}})");
    // A batch mixing a request, a notification and members that are not objects at all.
    corpus.write("batch", R"([{"jsonrpc":"2.0","id":10,"method":"ping"},{"jsonrpc":"2.0","method":"x"},1,[]])");
    corpus.write("batch-empty", "[]");
    corpus.write("not-json", "{\"jsonrpc\":\"2.0\",");
    // 257 opening brackets followed by 257 closing ones.
    corpus.write("nesting-257", std::string(257, '[') + std::string(257, ']'));
    // Brackets inside a string do not nest; the escaped quote keeps the string open until the real
    // closing quote.
    corpus.write("nesting-in-strings", "{\"a\":\"" + std::string(300, '[') + "\\\"\"}");
}

} // namespace

// Takes exactly one argument, the corpus root; exits with 2 on a usage error, 1 when any write
// throws, and 0 once all six targets are written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: quillbrook-fuzz-seeds FOLDER\n", stderr);
        return 2;
    }
    // Targets are written in order, and the first exception stops the rest, leaving on disk the
    // seeds that were already written.
    try {
        const fs::path root = argv[1];
        writePaymentBlobs(root);
        writeDeflateStreams(root);
        writeNetstrings(root);
        writeSepaDocuments(root);
        writePropertyLists(root);
        writeMcpMessages(root);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quillbrook-fuzz-seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
