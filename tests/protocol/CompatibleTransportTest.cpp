/*
 * Tests a transport wrapper that removes capabilities.experimental from a received initialize
 * request when it is not an object of strings, and passes every other message through unchanged.
 * The static repaired() is checked on raw texts first. Then the wrapper runs over a StdioTransport
 * on two pipes: the test writes lines into input and reads what the base writes from output. It
 * also checks that the base's errors surface as TransportError and that disconnect ends a waiting
 * receive.
 */
#include "protocol/CompatibleTransport.h"
#include "protocol/StdioTransport.h"

#include "LineChannel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillbrook::protocol {
namespace {

using nlohmann::json;
using test::closeFd;
using test::LineReader;
using test::Pipe;
using test::writeAllTo;

// Splices the capabilities text in verbatim so that exact bytes can be compared; for example
// initializeWith("{}") yields ..."capabilities":{},"clientInfo":... on one line.
std::string initializeWith(const std::string &capabilities)
{
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
           R"("capabilities":)" + capabilities + R"(,"clientInfo":{"name":"client","version":"1.2"}}})";
}

TEST(CompatibleTransportTest, PassesEveryOtherMessageByteForByte)
{
    // Each text must come back byte for byte: messages that are not an initialize request,
    // initialize requests needing no change, and texts that do not parse as one JSON object, such
    // as invalid UTF-8, nesting 300 deep, a batch or trailing text.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"tools/call naming \"initialize\" in an argument",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"sql_query","arguments":{"sql":"\"initialize\""}}})"},
        {"initialized notification", R"({ "jsonrpc" : "2.0", "method":"notifications/initialized" })"},
        {"experimental empty", initializeWith(R"({"experimental":{}})")},
        {"experimental of texts", initializeWith(R"({ "experimental": {"a":"x", "b" : "y"}, "roots":{}})")},
        {"no experimental", initializeWith(R"({"roots":{"listChanged":true},"sampling":{}})")},
        {"no capabilities", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"},
        {"capabilities not an object", initializeWith(R"("experimental")")},
        {"params not an object", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":[{"capabilities":{"experimental":1}}]})"},
        {"not JSON", R"({"method":"initialize","params":{"capabilities":{"experimental":1}})"},
        {"trailing text", initializeWith(R"({"experimental":1})") + " x"},
        {"a batch", "[" + initializeWith(R"({"experimental":[1]})") + "]"},
        {"method not initialize", R"({"method":"ping","params":{"capabilities":{"experimental":1}},"x":"initialize"})"},
        {"initialize not a string method",
         R"({"method":["initialize"],"params":{"capabilities":{"experimental":1}}})"},
        {"invalid UTF-8", "{\"method\":\"initialize\",\"x\":\"\xff\",\"params\":{\"capabilities\":{\"experimental\":1}}}"},
        {"nested too deep", std::string(300, '[') + "\"initialize\"" + std::string(300, ']')},
        {"empty", ""},
    };
    for (const auto &[name, message] : cases) {
        SCOPED_TRACE(name);
        // Equality with the input also shows that spacing and member order survive when nothing
        // needs changing.
        EXPECT_EQ(CompatibleTransport::repaired(message), message);
    }
}

TEST(CompatibleTransportTest, DropsExperimentalCapabilitiesThatAreNotTexts)
{
    // Every value here is something other than an object whose members are all strings: a nested
    // object, a number member, a null member, arrays, scalars and a bare string.
    for (const std::string experimental :
         {R"({"a":{"b":"c"}})", R"({"a":"x","b":2})", R"({"a":null})", "[]", R"(["x"])", "42", "null", "true",
          R"("text")"}) {
        SCOPED_TRACE(experimental);
        const std::string received = initializeWith(
            R"({"roots":{"listChanged":true},"experimental":)" + experimental + R"(,"sampling":{}})");
        // The expectation is the parsed request minus experimental, so the comparison is of JSON
        // values rather than bytes, and roots and sampling must remain.
        json expected = json::parse(received);
        expected["params"]["capabilities"].erase("experimental");
        const std::string repaired = CompatibleTransport::repaired(received);
        EXPECT_EQ(json::parse(repaired), expected);
        // A repaired message must stay one line, because the stdio transport frames messages by
        // newline.
        EXPECT_EQ(repaired.find('\n'), std::string::npos);
        EXPECT_EQ(repaired.find("experimental"), std::string::npos);
    }
}

// The wrapper over a real stdio transport on pipes.
class WrappedTransport : public ::testing::Test {
protected:
    // Members are built in declaration order, so both pipes exist before base takes their ends,
    // and base exists before wrapper is built from it.
    WrappedTransport() : base(input.readEnd, output.writeEnd), wrapper(base) {}

    Pipe input;
    Pipe output;
    StdioTransport base;
    CompatibleTransport wrapper;
};

TEST_F(WrappedTransport, RepairsReceivedMessagesInOrderUntilTheStreamEnds)
{
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})";
    const std::string broken = initializeWith(R"({"experimental":{"feature":{"on":true}}})");
    const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    writeAllTo(input.writeEnd, broken + "\n" + initialized + "\n" + call + "\n");
    // Closing the write end lets the base reach end of stream after the three lines, so the fourth
    // receive returns nullopt instead of waiting.
    closeFd(input.writeEnd);

    wrapper.connect();
    const auto first = wrapper.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, CompatibleTransport::repaired(broken));
    // Shows that the broken request really was changed, so the previous check does not pass just
    // because repaired() returned its input.
    EXPECT_NE(*first, broken);
    // The notification and the call are passed on exactly as written.
    EXPECT_EQ(wrapper.receive(), initialized);
    EXPECT_EQ(wrapper.receive(), call);
    EXPECT_EQ(wrapper.receive(), std::nullopt);
    wrapper.disconnect();
}

TEST_F(WrappedTransport, SendsThroughTheBaseUnchanged)
{
    const std::string answer = R"({"id":1,"jsonrpc":"2.0","result":{"method":"initialize","experimental":1}})";
    wrapper.connect();
    wrapper.send(answer);
    wrapper.disconnect();
    // Closing the test's write end after disconnect lets the reader reach end of stream right
    // after the one line.
    closeFd(output.writeEnd);
    LineReader reader(output.readEnd);
    EXPECT_EQ(reader.next(), answer);
    EXPECT_EQ(reader.next(), std::nullopt);
}

TEST_F(WrappedTransport, PassesErrorsOfTheBaseOn)
{
    // With no reader left on the output pipe, the base's write fails, and the test expects that
    // failure to arrive as a TransportError naming the broken pipe.
    closeFd(output.readEnd);
    wrapper.connect();
    try {
        wrapper.send("{}");
        ADD_FAILURE() << "send succeeded";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.description(), "Writing the output failed: Broken pipe");
    }

    // Descriptors of -1 cannot be used, so connecting through the wrapper must throw the base's
    // TransportError.
    StdioTransport unusable(-1, -1);
    CompatibleTransport wrapped(unusable);
    EXPECT_THROW(wrapped.connect(), TransportError);
}

TEST_F(WrappedTransport, DisconnectEndsAWaitingReceive)
{
    wrapper.connect();
    auto received = std::async(std::launch::async, [this] { return wrapper.receive(); });
    // The sleep gives the receive time to start waiting on the pipe before disconnect; nothing is
    // ever written to input.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wrapper.disconnect();
    // Bounded by the fail-safe, so a receive that disconnect does not wake fails the test instead
    // of hanging it.
    ASSERT_EQ(received.wait_for(test::failSafe), std::future_status::ready);
    EXPECT_EQ(received.get(), std::nullopt);
}

} // namespace
} // namespace quillbrook::protocol
