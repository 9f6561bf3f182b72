/*
 * Tests two JSON-RPC helpers. idAtStart reads a request's id from the first bytes of a message
 * whose rest may not have arrived. encodeResultResponse frames an already encoded result text into
 * the same bytes as encoding the whole response tree.
 */
#include "protocol/JsonRpc.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillbrook::protocol {
namespace {

using nlohmann::json;

TEST(JsonRpcTest, TheIdOfARequestIsReadFromItsStartWhereItIsWhole)
{
    struct Case {
        const char *start;
        json id;
    };
    // An id comes back only when it is a top-level string or number whose end is visible, even if
    // its key is written with an escape; nested "id" keys and ones inside strings do not count,
    // and anything else yields null.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{"sql":"SELECT)", 7},
        {R"({ "id" : "call-1" , "method")", "call-1"},
        {R"({"params":{"x":[1,{"id":3}],"s":"\"id\":5"},"id":-4.5,)", -4.5},
        {R"({"\u0069d":8,)", 8},
        {R"({"method":"ping","params":{"text":"still arriving)", nullptr}, // the id may come later
        {R"({"id":12)", nullptr},         // the number may go on
        {R"({"id":"unfinished)", nullptr},
        {R"({"id":null,)", nullptr},      // not an id a response can carry
        {R"({"id":{"a":1},)", nullptr},
        {R"([{"id":1},)", nullptr},       // a batch has no one id
        {"xxxxxxxx", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(jsonrpc::idAtStart(c.start), c.id);
    }
}

TEST(JsonRpcTest, AResultGivenAsTextIsFramedAsTheSameResultWrittenFromItsTree)
{
    const json result = {{"content", json::array({{{"type", "text"}, {"text", "a/b \"c\""}}})}, {"n", 1.5}};
    // Covers a number id, a string id that needs escaping, and a null id.
    for (const json &id : {json(1), json("x\"y"), json(nullptr)}) {
        EXPECT_EQ(jsonrpc::encodeResultResponse(id, jsonrpc::encode(result)),
                  jsonrpc::encode(jsonrpc::resultResponse(id, result)));
    }
}

} // namespace
} // namespace quillbrook::protocol
