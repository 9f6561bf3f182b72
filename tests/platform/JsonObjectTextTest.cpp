/*
 * JsonObjectText edits the text of one JSON object without rewriting the rest. set replaces every
 * member with the key or appends a new one laid out like its neighbours, remove deletes every
 * member with the key, and text returns the bytes. Each test applies edits to a text and compares
 * the exact bytes, then checks with nlohmann::json that the result still parses. Input that is not
 * a single object must throw std::invalid_argument.
 */
#include "platform/JsonObjectText.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::platform {
namespace {

using nlohmann::json;

// name labels the trace, edit runs on the object parsed from before, and after is the exact text
// expected.
struct Case {
    const char *name;
    std::string before;
    std::function<void(JsonObjectText &)> edit;
    std::string after;
};

// Every edit changes the bytes of its own member and nothing else.
TEST(JsonObjectTextTest, EditsChangeOnlyTheirOwnMembers)
{
    // set and remove build edits that copy their key and value, so each case fits in one table
    // entry.
    const auto set = [](const char *key, json value) {
        return [key, value](JsonObjectText &text) { text.set(key, value); };
    };
    const auto remove = [](const char *key) { return [key](JsonObjectText &text) { text.remove(key); }; };
    // Layout is kept as found: a number too large for a double, 1.50 as written, member order,
    // tabs, one-line and compact spacing, and a byte order mark. In the four-space case the new
    // array's elements sit at eight spaces and its closing bracket at four.
    const std::vector<Case> cases = {
        {"a value in place; a number no double holds and the order stay",
         "{\n  \"zeta\": 123456789012345678901234567890123456789,\n  \"updates_betas\": false,\n  \"alpha\": 1.50\n}\n",
         set("updates_betas", true),
         "{\n  \"zeta\": 123456789012345678901234567890123456789,\n  \"updates_betas\": true,\n  \"alpha\": 1.50\n}\n"},
        {"a new member goes last, laid out like the one before",
         "{\n    \"b\": 1,\n    \"a\": 2\n}\n", set("c", json::array({"X", "Y"})),
         "{\n    \"b\": 1,\n    \"a\": 2,\n    \"c\": [\n        \"X\",\n        \"Y\"\n    ]\n}\n"},
        {"a list in place, one level in", "{\n  \"shared_accounts\": [\n    \"A\"\n  ],\n  \"x\": 1\n}",
         set("shared_accounts", json::array({"A", "B"})),
         "{\n  \"shared_accounts\": [\n    \"A\",\n    \"B\"\n  ],\n  \"x\": 1\n}"},
        {"tabs stay tabs", "{\n\t\"a\": 1\n}", set("b", json::array({"X"})),
         "{\n\t\"a\": 1,\n\t\"b\": [\n\t\t\"X\"\n\t]\n}"},
        {"one line stays one line", R"({"b": 1, "a": 2})", set("c", json::array({"X", "Y"})),
         R"({"b": 1, "a": 2, "c": ["X","Y"]})"},
        {"compact stays compact", R"({"b":1})", set("c", true), R"({"b":1,"c":true})"},
        {"one member on one line", R"({ "b": 1 })", set("c", true), R"({ "b": 1, "c": true })"},
        {"an empty object gets a member per line", "{}\n", set("c", true), "{\n  \"c\": true\n}\n"},
        {"an empty object with white space inside", "{ \n }", set("c", json::array()), "{\n  \"c\": []\n}"},
        {"a byte order mark and white space around stay", "\xEF\xBB\xBF \n{\"a\": 1}  \n\n", set("a", 2),
         "\xEF\xBB\xBF \n{\"a\": 2}  \n\n"},
        {"a key written with escapes is the same key", R"({"\u0061ll_accounts": false, "b": "\u00e9"})",
         set("all_accounts", true), R"({"\u0061ll_accounts": true, "b": "\u00e9"})"},
        {"values with quotes and brackets inside strings",
         R"({"x": "a}\"b{", "y": [1, {"z": "]\\"}], "all_accounts": false, "w": null})", set("all_accounts", true),
         R"({"x": "a}\"b{", "y": [1, {"z": "]\\"}], "all_accounts": true, "w": null})"},
        {"every member of a key given twice", R"({"a": 1, "b": 2, "a": 3})", set("a", 4),
         R"({"a": 4, "b": 2, "a": 4})"},
        {"removing a first member", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}", remove("a"),
         "{\n  \"b\": 2,\n  \"c\": 3\n}"},
        {"removing a middle member", "{\n  \"a\": 1,\n  \"b\": [\n    2\n  ],\n  \"c\": 3\n}", remove("b"),
         "{\n  \"a\": 1,\n  \"c\": 3\n}"},
        {"removing a last member", R"({"a": 1, "b": {"x": [1]}})", remove("b"), R"({"a": 1})"},
        {"removing the only member", "{\n  \"a\": 1\n}\n", remove("a"), "{\n}\n"},
        {"removing every member of a key", R"({"a": 1, "b": 2, "a": 3})", remove("a"), R"({"b": 2})"},
        {"removing what is not there", R"({"a": 1})", remove("b"), R"({"a": 1})"},
        {"removing, then setting again", R"({"a": 1})",
         [](JsonObjectText &text) {
             // After the removal the object is empty, so the set lays the member out as for an
             // empty object: own line, two spaces, and still no final newline.
             text.remove("a");
             text.set("a", "x");
         },
         "{\n  \"a\": \"x\"\n}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case parses its own text, so no edit carries over to the next.
        JsonObjectText text(c.before);
        c.edit(text);
        EXPECT_EQ(text.text(), c.after);
        // What is written reads back as JSON.
        EXPECT_TRUE(json::accept(text.text()));
    }
}

TEST(JsonObjectTextTest, ANewTextIsAnEmptyObjectAndNewTextsEscapeAsJsonDoes)
{
    // A default-built object is "{}\n"; new members get two-space indents, and the quote in the
    // key and the newline in the value are escaped as \" and \n.
    JsonObjectText text;
    EXPECT_EQ(text.text(), "{}\n");
    text.set("all_accounts", false);
    text.set("shared_accounts", json::array({"A", "B"}));
    text.set("quote\"d", "line\nbreak");
    EXPECT_EQ(text.text(), "{\n  \"all_accounts\": false,\n  \"shared_accounts\": [\n    \"A\",\n    \"B\"\n  ],\n"
                           "  \"quote\\\"d\": \"line\\nbreak\"\n}\n");
    EXPECT_EQ(json::parse(text.text())["quote\"d"], "line\nbreak");
}

TEST(JsonObjectTextTest, OnlyAnObjectIsTaken)
{
    // Rejected: empty text, an array, a string, an unclosed object, a missing colon, a missing
    // closing brace, an unterminated string, a misspelled literal, and a second value after the
    // object.
    for (const char *text : {"", "[]", "\"text\"", "{", "{\"a\" 1}", "{\"a\": 1", "{\"a\": \"b}", "{\"a\": tru}",
                             "{\"a\": 1} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JsonObjectText{text}, std::invalid_argument);
    }
}

} // namespace
} // namespace quillbrook::platform
