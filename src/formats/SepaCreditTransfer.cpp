/*
 * Turns a pain.001 document into PaymentItems by running a SAX parser with a Reader handler. The
 * Reader keeps the stack of open element names and the current element's text. At each closing tag
 * it passes the element's name, its parent's name and its trimmed text to take(), which fills the
 * open item. A CdtTrfTxInf start opens a fresh item, and its end appends that item to the list.
 */
#include "formats/SepaCreditTransfer.h"

#include "database/SQLValue.h"
#include "platform/CLocaleNumber.h"
#include "platform/UnicodeText.h"
#include "platform/XmlSaxParser.h"

#include <algorithm>

namespace quillbrook {

// Keeps only the open elements and the current element's text; what a text means is decided
// by the element's name and its parent's name.
class SEPACreditTransfers::Reader : public platform::XmlSaxParser::Handler {
public:
    std::vector<PaymentItem> items;

    void startElement(std::string_view name, const platform::XmlSaxParser::Attributes &attributes) override
    {
        // Clearing here drops any parent text before the child, so it is not mixed into the
        // child's text.
        m_path.emplace_back(name);
        m_text.clear();
        if (name == "CdtTrfTxInf") {
            // A transaction left open by a malformed nesting is dropped.
            m_current.emplace();
        } else if (name == "InstdAmt" && m_current) {
            const auto currency = attributes.find("Ccy");
            // A missing Ccy attribute clears a currency set by an earlier InstdAmt in the same
            // transaction.
            m_current->currency = currency == attributes.end() ? std::nullopt
                                                               : std::optional<std::string>(currency->second);
        }
    }

    void characters(std::string_view text) override { m_text += text; }

    void endElement(std::string_view name) override
    {
        // The stack still holds the closing element on top, so the parent is the entry below it.
        if (m_path.size() >= 2)
            take(m_path[m_path.size() - 2], name, value());
        if (name == "CdtTrfTxInf") {
            if (m_current)
                items.push_back(std::move(*m_current));
            m_current.reset();
        }
        m_text.clear();
        // The guard keeps an unbalanced end from popping an empty stack.
        if (!m_path.empty())
            m_path.pop_back();
    }

private:
    std::optional<PaymentItem> m_current;
    std::vector<std::string> m_path;
    std::string m_text;

    std::optional<std::string> value() const
    {
        const std::string_view trimmed = platform::trimmedWhitespaceAndNewlines(m_text);
        // Whitespace-only text counts as absent, so an empty element clears the field it maps to;
        // the purpose is the exception and keeps its earlier lines.
        if (trimmed.empty())
            return std::nullopt;
        return std::string(trimmed);
    }

    bool inside(std::string_view element) const
    {
        // Searches the whole stack, so IBAN and BIC match at any depth below CdtrAcct or CdtrAgt,
        // which keeps the debtor's account and agent out.
        return std::find(m_path.begin(), m_path.end(), element) != m_path.end();
    }

    void take(std::string_view parent, std::string_view name, std::optional<std::string> value)
    {
        if (!m_current)
            return;
        PaymentItem &item = *m_current;
        if (parent == "PmtId" && name == "EndToEndId") {
            item.endToEndReference = value == "NOTPROVIDED" ? std::nullopt : std::move(value);
        } else if (parent == "Amt" && name == "InstdAmt") {
            const std::optional<double> number = value ? platform::parseCLocaleDouble(*value) : std::nullopt;
            // "+ 0.0" keeps an amount of zero from turning into -0.
            item.amount = number ? std::optional<double>(-*number + 0.0) : std::nullopt;
        } else if (parent == "Cdtr" && name == "Nm") {
            item.counterparty = std::move(value);
        } else if (parent == "Id" && name == "IBAN" && inside("CdtrAcct")) {
            item.counterpartyIban = std::move(value);
        } else if (parent == "FinInstnId" && (name == "BIC" || name == "BICFI") && inside("CdtrAgt")) {
            item.counterpartyBic = std::move(value);
        } else if (parent == "RmtInf" && name == "Ustrd") {
            // Several Ustrd lines are joined with one blank, so "Rent" and "May" give "Rent May";
            // empty lines are skipped.
            if (item.purpose && value)
                item.purpose = *item.purpose + " " + *value;
            else if (value)
                item.purpose = std::move(value);
        }
    }
};

std::optional<std::vector<PaymentItem>> SEPACreditTransfers::read(std::string_view document) noexcept
{
    try {
        Reader reader;
        if (!platform::XmlSaxParser::parse(document, reader))
            return std::nullopt;
        return std::move(reader.items);
    } catch (...) {
        // Only allocation can fail here; a decoder gives no result rather than an error.
        return std::nullopt;
    }
}

std::optional<std::vector<PaymentItem>> SEPACreditTransfers::read(std::span<const std::uint8_t> document) noexcept
{
    // The bytes are viewed in place as characters, not copied.
    return read(std::string_view(reinterpret_cast<const char *>(document.data()), document.size()));
}

} // namespace quillbrook
