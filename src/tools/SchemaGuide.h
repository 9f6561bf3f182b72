#pragma once

#include <optional>
#include <string>

namespace quillbrook::tools::SchemaGuide {

// The Markdown guide to MoneyMoney's tables that agents read before using sql_query (the
// resource "quillbrook://schema"). Its one variable is the name of the transactions table's
// purpose column, which MoneyMoney names differently in every database; it is inserted unchanged
// in both places that name it. Without a name (the catalog could not find or load it) the
// placeholder "a<digits>" stands there instead; an empty name is inserted as nothing.
std::string text(const std::optional<std::string> &purposeColumn);

} // namespace quillbrook::tools::SchemaGuide
