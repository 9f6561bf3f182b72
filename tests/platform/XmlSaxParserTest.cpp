/*
 * Checks the SAX parser through a handler that records each callback as one text line, so a whole
 * event stream is compared at once. The tests cover document order, CDATA delivered as text and
 * declarations, comments and processing instructions giving no events. They also show that a
 * handler that throws ends the parse with false, and that a document declaring entities is refused
 * before any event.
 */
#include "platform/XmlSaxParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::platform {
namespace {

// Writes every event as one line, so a test compares the whole stream at once.
class Recorder : public XmlSaxParser::Handler {
public:
    std::vector<std::string> events;
    // When non-empty, the event line that makes record throw instead of storing it; empty means
    // record never throws.
    std::string throwAt;

    void startElement(std::string_view name, const XmlSaxParser::Attributes &attributes) override
    {
        std::string event = "start " + std::string(name);
        for (const auto &[key, value] : attributes)
            event += " " + key + "=" + value;
        record(event);
    }
    void characters(std::string_view text) override { record("text " + std::string(text)); }
    void endElement(std::string_view name) override { record("end " + std::string(name)); }

private:
    void record(const std::string &event)
    {
        // Throwing before push_back keeps the event that throws out of events, so a test sees only
        // the events before it.
        if (!throwAt.empty() && event == throwAt)
            throw std::runtime_error("handler fault");
        events.push_back(event);
    }
};

TEST(XmlSaxParser, DeliversStartTextAndEndInDocumentOrder)
{
    Recorder recorder;
    ASSERT_TRUE(XmlSaxParser::parse(
        "<?xml version=\"1.0\"?><!-- c --><a:Doc xmlns:a=\"urn:x\" b=\"2\" a=\"1\">x<![CDATA[<no>]]>y<E/><?pi?></a:Doc>",
        recorder));
    // The CDATA content arrives as its own text event, and no event comes from the declaration,
    // the comment or the processing instruction; the expected line lists attributes by key, not in
    // the order the source gives them.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start a:Doc a=1 b=2 xmlns:a=urn:x", "text x", "text y",
                                                         "start E", "end E", "end a:Doc"}));
}

TEST(XmlSaxParser, HandlerFaultStopsTheParse)
{
    Recorder recorder;
    recorder.throwAt = "start B";
    EXPECT_FALSE(XmlSaxParser::parse("<A><B>text</B><C/></A>", recorder));
    // Only the start of A is stored: the start of B throws, and nothing after it is reported, not
    // even an end.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"start A"});
}

TEST(XmlSaxParser, RefusesEntityDeclarationsBeforeAnyExpansion)
{
    Recorder recorder;
    EXPECT_FALSE(XmlSaxParser::parse("<!DOCTYPE A [<!ENTITY e \"x\">]><A>&e;</A>", recorder));
    // No event at all, so the refusal comes before the root element is reported.
    EXPECT_TRUE(recorder.events.empty());
}

} // namespace
} // namespace quillbrook::platform
