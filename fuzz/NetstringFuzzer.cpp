// Netstrings as account balances and the userdata of groups, accounts and categories hold them.

#include "FuzzCheck.h"

#include "formats/Netstring.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Netstring = quillbrook::Netstring;
using quillbrook::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    if (const auto items = Netstring::items(bytes)) {
        std::size_t payload = 0;
        for (const Netstring::Bytes &item : *items)
            payload += item.size();
        // Each item costs at least "0:" and "," besides its payload.
        check(payload + 3 * items->size() <= size, "items never hold more than the input");
    }

    const Netstring::Dictionary dictionary = Netstring::dictionary(bytes);
    for (const auto &[key, value] : dictionary) {
        if (const auto uuid = Netstring::uuid(dictionary, key))
            check(uuid->size() == 36 && value.size() == 16, "a UUID text comes from 16 bytes");
        if (const auto text = Netstring::string(dictionary, key))
            check(!text->empty(), "a text value is never empty");
    }

    Netstring::amounts(bytes);

    // What the replacing decoder gives is valid UTF-8, which it passes on unchanged.
    const std::string text = Netstring::utf8(bytes);
    const std::span<const std::uint8_t> decoded(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    check(Netstring::utf8(decoded) == text, "decoded text is valid UTF-8");
    return 0;
}
