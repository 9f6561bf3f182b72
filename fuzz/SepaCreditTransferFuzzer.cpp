// SEPA credit-transfer documents (pain.001) as MoneyMoney keeps them for batch transfers.

#include "formats/SepaCreditTransfer.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    quillbrook::SEPACreditTransfers::read(std::span<const std::uint8_t>(data, size));
    return 0;
}
