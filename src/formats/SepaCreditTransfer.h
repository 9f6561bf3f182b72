#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

// One single transfer of a batch transfer (the payment record names it Payment::Item).
struct PaymentItem {
    std::optional<std::string> counterparty;
    std::optional<std::string> counterpartyIban;
    std::optional<std::string> counterpartyBic;
    // Negative: the money goes out, as in the payment's own amount. Not rounded.
    std::optional<double> amount;
    std::optional<std::string> currency;
    // The remittance lines joined with one blank.
    std::optional<std::string> purpose;
    // Absent for "NOTPROVIDED".
    std::optional<std::string> endToEndReference;

    bool operator==(const PaymentItem &) const = default;
};

// Reads the single transfers out of the SEPA credit-transfer document (pain.001) that
// MoneyMoney keeps for a batch transfer: one item per CdtTrfTxInf element, in document order.
// Only the creditor side is taken; the debtor's name, IBAN and BIC sit under other parents.
class SEPACreditTransfers {
public:
    // The items of the document (possibly none), or no value when the document is not
    // well-formed or is refused (see platform::XmlSaxParser). Never throws.
    static std::optional<std::vector<PaymentItem>> read(std::span<const std::uint8_t> document) noexcept;
    static std::optional<std::vector<PaymentItem>> read(std::string_view document) noexcept;

private:
    class Reader;
};

} // namespace quillbrook
