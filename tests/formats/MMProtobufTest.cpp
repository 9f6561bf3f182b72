/*
 * Tests MMProtobuf's parser, its typed field lookups and its inflation of compressed fields, along
 * with platform::rawInflate, which those fields rely on. Small helpers build the inputs by hand:
 * UTF-8 text, concatenated byte runs, base-128 varints, raw DEFLATE streams and field-40
 * compressed records. Each test runs table-driven cases through MMProtobuf::parse. Well-formed
 * blobs must give the exact field list, and malformed ones must give no value. Parsing only checks
 * structure, so blobs with bad UTF-8 or bad DEFLATE data still parse and fail later in string() or
 * inflated().
 */
#include "formats/MMProtobuf.h"

#include "platform/RawInflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {
namespace {

using Bytes = MMProtobuf::Bytes;
using Field = MMProtobuf::Field;

// Copies the characters byte for byte, with no terminator added.
Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes result;
    for (const Bytes &part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

// Emits seven bits at a time, lowest first, and sets the high bit while bits remain. For example,
// 150 gives 0x96 (low bits 0x16 with the continuation bit) and then 0x01, and 0 gives the single
// byte 0x00.
Bytes varint(std::uint64_t value)
{
    Bytes result;
    do {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        result.push_back(value ? (low | 0x80) : low);
    } while (value);
    return result;
}

// Raw DEFLATE (no zlib header or checksum), as MoneyMoney writes compressed fields.
Bytes deflateRaw(const Bytes &input)
{
    z_stream stream{};
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void. A window of -15 makes zlib write raw DEFLATE, and 8 is zlib's default memory
    // level.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the worst-case output size, so the single Z_FINISH call below can finish the
    // stream in one pass.
    Bytes output(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef *>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is trimmed to the bytes actually produced.
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// Field 40 of wire type 6: key C6 02, the field length, the size varint, the data.
Bytes compressedField(std::uint64_t size, const Bytes &data)
{
    // The field length covers both the size varint and the data. The key C6 02 decodes to 0x46 +
    // 2·128 = 326 = 40·8 + 6.
    const Bytes content = joined({varint(size), data});
    return joined({{0xC6, 0x02}, varint(content.size()), content});
}

// Forty near-identical transfer entries make the text compress well, and the umlaut adds
// multi-byte UTF-8 to the payload.
Bytes sepaDocument()
{
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document><CstmrCdtTrfInitn>";
    for (int index = 0; index < 40; ++index)
        document += "<CdtTrfTxInf><Amt><InstdAmt Ccy=\"EUR\">" + std::to_string(index) +
                    ".50</InstdAmt></Amt><Cdtr><Nm>Empf\xC3\xA4nger " + std::to_string(index) +
                    "</Nm></Cdtr></CdtTrfTxInf>";
    document += "</CstmrCdtTrfInitn></Document>";
    return text(document);
}

TEST(MMProtobufTest, WellFormedBlobs)
{
    const std::array<std::uint8_t, 16> uuid = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x7B,
                                               0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3};
    const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char *name;
        Bytes blob;
        std::vector<Field> fields;
    };
    // Keys are number·8 + wire type, so 0x08 is field 1 varint, 0x1D field 3 fixed32, 0x09 field 1
    // double and 0x0F field 1 uuid. Fixed-width values are little-endian: 78 56 34 F2 gives
    // 0xF2345678. In "largest field number" the key all-7 has wire type 0 and field number all>>3.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"varint", {0x08, 0x96, 0x01}, {{1, MMProtobuf::Varint{150}}}},
        {"bytes", {0x0A, 0x03, 0x61, 0x62, 0x63}, {{1, MMProtobuf::Data{text("abc")}}}},
        {"empty bytes", {0x12, 0x00}, {{2, MMProtobuf::Data{}}}},
        {"fixed32", {0x1D, 0x01, 0x00, 0x00, 0x00}, {{3, MMProtobuf::Fixed32{1}}}},
        {"fixed32 high", {0x1D, 0x78, 0x56, 0x34, 0xF2}, {{3, MMProtobuf::Fixed32{0xF2345678}}}},
        {"double", {0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF}, {{1, MMProtobuf::Double{-1.5}}}},
        {"uuid", joined({{0x0F}, Bytes(uuid.begin(), uuid.end())}), {{1, MMProtobuf::Uuid{uuid}}}},
        {"compressed", {0xC6, 0x02, 0x05, 0x80, 0x01, 0xAA, 0xBB, 0xCC},
         {{40, MMProtobuf::Compressed{{0xAA, 0xBB, 0xCC}, 128}}}},
        {"compressed without data", {0xC6, 0x02, 0x02, 0x80, 0x01}, {{40, MMProtobuf::Compressed{{}, 128}}}},
        {"ten-byte varint", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         {{1, MMProtobuf::Varint{all}}}},
        // Of the tenth byte only the lowest bit counts.
        {"bits beyond 64", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         {{1, MMProtobuf::Varint{all}}}},
        {"largest field number", joined({varint(all - 7), {0x00}}), {{all >> 3, MMProtobuf::Varint{0}}}},
        {"repeated number", {0x20, 0x07, 0x22, 0x01, 0x78, 0x08, 0x00},
         {{4, MMProtobuf::Varint{7}}, {4, MMProtobuf::Data{text("x")}}, {1, MMProtobuf::Varint{0}}}},
    };
    // Field order and duplicate numbers must survive as written, as "repeated number" shows.
    for (const Case &c : cases) {
        const auto parsed = MMProtobuf::parse(c.blob);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->fields(), c.fields) << c.name;
    }
}

TEST(MMProtobufTest, MalformedBlobsGiveNoValue)
{
    struct Case {
        const char *name;
        Bytes blob;
    };
    // A blob fails as a whole, even after a good field. The "size past the field" case has a field
    // length of 1 but a two-byte size varint. The "empty compressed field" case has length 0,
    // which leaves no room for any size varint.
    const std::vector<Case> cases = {
        {"group start", {0x0B}},
        {"group end", {0x0C}},
        {"eleven-byte key", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {"eleven-byte value", {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {"ends in key", {0x80}},
        {"ends before value", {0x08}},
        {"ends in varint", {0x08, 0x96}},
        {"short double", {0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8}},
        {"short fixed32", {0x1D, 0x01, 0x00, 0x00}},
        {"short uuid", joined({{0x0F}, Bytes(15, 0x11)})},
        {"bytes past the end", {0x0A, 0x04, 0x61, 0x62, 0x63}},
        {"bytes length missing", {0x0A}},
        {"huge length in range", joined({{0x0A}, varint(std::numeric_limits<std::int64_t>::max()), {0x61}})},
        {"length beyond 63 bits", joined({{0x0A}, varint(std::uint64_t(1) << 63), {0x61}})},
        {"compressed past the end", {0xC6, 0x02, 0x06, 0x80, 0x01, 0xAA, 0xBB, 0xCC}},
        {"size past the field", {0xC6, 0x02, 0x01, 0x80, 0x01}},
        {"empty compressed field", {0xC6, 0x02, 0x00}},
        {"size beyond 63 bits", joined({{0xC6, 0x02, 0x0A}, varint(std::uint64_t(1) << 63)})},
        {"fault after a good field", {0x08, 0x96, 0x01, 0x0B}},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(MMProtobuf::parse(c.blob)) << c.name;
}

TEST(MMProtobufTest, LookupsTakeTheFirstFieldOfTheNumber)
{
    // Fields: 4 varint 7, 4 bytes "x", 5 bytes C3 28, 6 bytes F0 9F 98 80, 7 empty bytes, then 7
    // bytes "y". Lookups use only the first field of a number, so string(7) sees the empty one and
    // never "y".
    const auto blob = MMProtobuf::parse(Bytes{0x20, 0x07, 0x22, 0x01, 0x78, 0x2A, 0x02, 0xC3, 0x28, 0x32, 0x04,
                                              0xF0, 0x9F, 0x98, 0x80, 0x3A, 0x00, 0x3A, 0x01, 0x79});
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->first(4), MMProtobuf::Value(MMProtobuf::Varint{7}));
    EXPECT_FALSE(blob->string(4)); // the first field 4 is a varint; the later bytes are not consulted
    EXPECT_FALSE(blob->string(5)); // C3 28 is not UTF-8
    EXPECT_EQ(blob->string(6), "\xF0\x9F\x98\x80");
    EXPECT_FALSE(blob->string(7)); // empty
    EXPECT_FALSE(blob->first(8));
    EXPECT_FALSE(blob->string(8));
    EXPECT_FALSE(blob->inflated(4));
    EXPECT_FALSE(blob->inflated(8));

    // Each sequence is malformed UTF-8. parse accepts the blob because bytes fields are not
    // checked, and only string() rejects them.
    for (const Bytes &invalid : {Bytes{0xC0, 0x80}, Bytes{0xED, 0xA0, 0x80}, Bytes{0xF4, 0x90, 0x80, 0x80},
                                 Bytes{0xE2, 0x82}, Bytes{0x61, 0xFF}}) {
        const auto parsed = MMProtobuf::parse(joined({{0x0A}, varint(invalid.size()), invalid}));
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->string(1)) << ::testing::PrintToString(invalid);
    }
}

TEST(MMProtobufTest, InflatesCompressedFields)
{
    const Bytes document = sepaDocument();
    const Bytes data = deflateRaw(document);
    // Guards the later size cases: the stream must really be shorter than the text it expands to.
    ASSERT_LT(data.size(), document.size());

    // The leading 08 02 is field 1 varint 2. inflated(1) must then fail, because that field is not
    // compressed.
    const auto exact = MMProtobuf::parse(joined({{0x08, 0x02}, compressedField(document.size(), data)}));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->inflated(40), document);
    EXPECT_FALSE(exact->inflated(1));

    // A stream longer than the announced size gives its first `size` bytes.
    const auto shorter = MMProtobuf::parse(compressedField(10, data));
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->inflated(40), Bytes(document.begin(), document.begin() + 10));

    // Data at DEFLATE's highest ratios still decodes: only sizes beyond what it can reach are
    // refused before inflating.
    const Bytes zeros(4 * 1024 * 1024, 0);
    // Four MiB of zeros compress at well over 1000:1, so any cap on size per compressed byte must
    // still allow this ratio.
    const Bytes dense = deflateRaw(zeros);
    ASSERT_GT(zeros.size() / dense.size(), 1000u);
    const auto densest = MMProtobuf::parse(compressedField(zeros.size(), dense));
    ASSERT_TRUE(densest);
    EXPECT_EQ(densest->inflated(40), zeros);

    struct Case {
        const char *name;
        Bytes blob;
    };
    // Half the stream, cut mid-block, so inflation runs out of input before reaching the announced
    // size.
    const Bytes truncated(data.begin(), data.begin() + data.size() / 2);
    // The announced size must be reached exactly, must be nonzero and must not exceed
    // maximumInflatedSize. An oversized stream is cut to the size, but a short one fails.
    const std::vector<Case> failing = {
        {"stream shorter than the size", compressedField(document.size() + 1, data)},
        {"size 0", compressedField(0, data)},
        {"size above the limit", compressedField(MMProtobuf::maximumInflatedSize + 1, data)},
        {"size at the limit, short stream", compressedField(MMProtobuf::maximumInflatedSize, data)},
        {"no data", compressedField(document.size(), {})},
        {"truncated stream", compressedField(document.size(), truncated)},
        {"not DEFLATE", compressedField(document.size(), Bytes(64, 0xFF))},
    };
    // Each blob is structurally valid, so parse succeeds, and the fault only shows when inflating.
    for (const Case &c : failing) {
        const auto parsed = MMProtobuf::parse(c.blob);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_FALSE(parsed->inflated(40)) << c.name;
    }
}

TEST(RawInflateTest, ReportsTheBytesWritten)
{
    const Bytes document = sepaDocument();
    const Bytes data = deflateRaw(document);

    // Extra room tests that the count returned is the decoded length, not the buffer size.
    Bytes roomy(document.size() + 100, 0);
    EXPECT_EQ(platform::rawInflate(data, roomy), document.size());
    EXPECT_TRUE(std::equal(document.begin(), document.end(), roomy.begin()));
    // The byte past the decoded text stays zero, so nothing is written beyond the stream's end.
    EXPECT_EQ(roomy.back(), 0);

    // A full output buffer ends inflation with a count equal to its size rather than a failure.
    Bytes small(7, 0);
    EXPECT_EQ(platform::rawInflate(data, small), 7u);
    EXPECT_EQ(small, Bytes(document.begin(), document.begin() + 7));

    Bytes output(document.size(), 0);
    // Empty or truncated input gives no value, while an empty stream that completes gives a count
    // of 0, which differs from failure.
    EXPECT_FALSE(platform::rawInflate(Bytes(), output));
    EXPECT_FALSE(platform::rawInflate(Bytes(data.begin(), data.end() - 3), output));
    EXPECT_EQ(platform::rawInflate(deflateRaw({}), output), 0u);

    // A zlib-wrapped stream is not raw DEFLATE.
    uLongf wrappedSize = compressBound(static_cast<uLong>(document.size()));
    Bytes wrapped(wrappedSize);
    ASSERT_EQ(compress(wrapped.data(), &wrappedSize, document.data(), static_cast<uLong>(document.size())), Z_OK);
    wrapped.resize(wrappedSize);
    // compress() adds a zlib header and checksum. The test only requires that the result is not
    // the full document length, whether it fails or decodes a different count.
    EXPECT_NE(platform::rawInflate(wrapped, output), document.size());
}

} // namespace
} // namespace quillbrook
