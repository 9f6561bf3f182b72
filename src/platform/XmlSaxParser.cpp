#include "platform/XmlSaxParser.h"

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace quillbrook::platform {

namespace {

struct Context {
    XML_Parser parser;
    XmlSaxParser::Handler &handler;
    bool insideCDATA = false;
    // Expat may still deliver a few events after being stopped; they must not reach the handler.
    bool stopped = false;
};

Context &context(void *data)
{
    return *static_cast<Context *>(data);
}

void stop(Context &c)
{
    if (!c.stopped) {
        c.stopped = true;
        XML_StopParser(c.parser, XML_FALSE);
    }
}

// Exceptions must not unwind through expat's C frames.
template <typename Body>
void deliver(void *data, Body &&body)
{
    Context &c = context(data);
    if (c.stopped)
        return;
    try {
        body(c);
    } catch (...) {
        stop(c);
    }
}

void XMLCALL onStartElement(void *data, const XML_Char *name, const XML_Char **attributes)
{
    deliver(data, [&](Context &c) {
        XmlSaxParser::Attributes map;
        for (std::size_t i = 0; attributes && attributes[i]; i += 2)
            map.emplace(attributes[i], attributes[i + 1]);
        c.handler.startElement(name, map);
    });
}

void XMLCALL onEndElement(void *data, const XML_Char *name)
{
    deliver(data, [&](Context &c) { c.handler.endElement(name); });
}

void XMLCALL onCharacters(void *data, const XML_Char *text, int length)
{
    deliver(data, [&](Context &c) {
        if (!c.insideCDATA && length > 0)
            c.handler.characters(std::string_view(text, static_cast<std::size_t>(length)));
    });
}

void XMLCALL onStartCDATA(void *data)
{
    context(data).insideCDATA = true;
}

void XMLCALL onEndCDATA(void *data)
{
    context(data).insideCDATA = false;
}

// No entity of our own making is ever expanded: nested declarations are the way a few bytes
// turn into gigabytes of text, and the documents read here never need them.
void XMLCALL onEntityDeclaration(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                 const XML_Char *, const XML_Char *, const XML_Char *)
{
    stop(context(data));
}

int XMLCALL refuseExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                 const XML_Char *)
{
    return XML_STATUS_ERROR;
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

bool XmlSaxParser::parse(std::string_view document, Handler &handler)
{
    // Namespace processing off: XML_ParserCreate, not XML_ParserCreateNS.
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
        return false;
    Context c{parser.get(), handler};
    XML_SetUserData(parser.get(), &c);
    XML_SetElementHandler(parser.get(), onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);
    XML_SetCdataSectionHandler(parser.get(), onStartCDATA, onEndCDATA);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser.get(), refuseExternalEntity);

    // Expat takes lengths as int; feed large documents in pieces.
    constexpr std::size_t chunk = std::size_t(1) << 20;
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(chunk, document.size() - offset);
        const bool last = offset + length == document.size();
        if (XML_Parse(parser.get(), document.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE)
            != XML_STATUS_OK)
            return false;
        offset += length;
    } while (offset < document.size());
    return !c.stopped;
}

} // namespace quillbrook::platform
