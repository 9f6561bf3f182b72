// Payment blobs as the payment reader takes them apart: the fields, their texts, their
// compressed fields inflated, and field 40 (a batch transfer's SEPA document) read as such.

#include "FuzzCheck.h"

#include "formats/MMProtobuf.h"
#include "formats/Netstring.h"
#include "formats/SepaCreditTransfer.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <variant>

using quillbrook::MMProtobuf;
using quillbrook::fuzz::check;

namespace {

// The field of a payment blob that holds the SEPA document of a batch transfer.
constexpr std::uint64_t sepaDocumentField = 40;
// Every field number is looked up; a blob of thousands of tiny fields would make each input
// quadratic without reaching new code.
constexpr std::size_t maximumLookups = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto blob = MMProtobuf::parse(std::span<const std::uint8_t>(data, size));
    if (!blob)
        return 0;
    check(size == 0 || !blob->fields().empty(), "a blob that parses with bytes has fields");

    std::set<std::uint64_t> numbers;
    for (const MMProtobuf::Field &field : blob->fields()) {
        if (numbers.size() == maximumLookups)
            break;
        numbers.insert(field.number);
    }
    for (const std::uint64_t number : numbers) {
        const auto value = blob->first(number);
        check(value.has_value(), "every field number present is found");

        if (const auto text = blob->string(number)) {
            const auto &bytes = std::get<MMProtobuf::Data>(*value).value;
            check(!text->empty(), "a text is never empty");
            // Both UTF-8 validators agree: valid text passes the replacing decoder unchanged.
            check(quillbrook::Netstring::utf8(bytes) == *text, "valid UTF-8 stays as it is");
        }
        if (const auto inflated = blob->inflated(number)) {
            const auto &compressed = std::get<MMProtobuf::Compressed>(*value);
            check(inflated->size() == compressed.size, "an inflated field has its announced size");
            if (number == sepaDocumentField)
                quillbrook::SEPACreditTransfers::read(std::span<const std::uint8_t>(*inflated));
        }
    }
    return 0;
}
