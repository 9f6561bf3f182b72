/*
 * Words an unknown account or category reference as a message naming its list command.
 */
#include "banking/ResolutionError.h"

namespace quillbrook {

std::string ResolutionError::description() const
{
    return "Unknown " + kind + " \"" + quotedInError(value) + "\". Use list_"
        + (kind == "account" ? "accounts" : "categories") + " to see valid values.";
}

} // namespace quillbrook
