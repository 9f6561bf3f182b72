// The Info.plist of an installed MoneyMoney, XML or binary, as the database status reads it.

#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    quillbrook::platform::propertyListStringIn(std::string_view(reinterpret_cast<const char *>(data), size),
                                               "CFBundleShortVersionString");
    return 0;
}
