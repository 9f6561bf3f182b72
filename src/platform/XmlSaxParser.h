#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quillbrook::platform {

// A streaming XML reader (expat) for documents that come out of MoneyMoney's database, and so
// are treated as untrusted input:
// - namespace processing is off: names arrive exactly as written, prefix included;
// - nothing outside the document is ever read: external entities and external DTD parts are
//   never loaded;
// - a document whose DTD declares any entity is rejected, so no entity expansion can blow up
//   (documents may still use the five predefined entities and character references);
// - text inside CDATA sections is not delivered, nor are comments and processing instructions.
class XmlSaxParser {
public:
    using Attributes = std::map<std::string, std::string, std::less<>>;

    // Receives the events of one document in document order. Exceptions thrown by a handler
    // stop the parse, which then fails.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startElement(std::string_view name, const Attributes &attributes) = 0;
        // One element's text may arrive in several pieces.
        virtual void characters(std::string_view text) = 0;
        virtual void endElement(std::string_view name) = 0;
    };

    // Parses the whole document. True when it is well-formed and was read to its end; false for
    // any fault (events delivered up to the fault stay delivered).
    static bool parse(std::string_view document, Handler &handler);
};

} // namespace quillbrook::platform
