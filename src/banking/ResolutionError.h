#pragma once

#include "database/Error.h"

#include <string>
#include <utility>

namespace quillbrook {

// A reference to an account or category that matches nothing in the catalog.
class ResolutionError : public Error {
public:
    ResolutionError(std::string kind, std::string value) : kind(std::move(kind)), value(std::move(value)) {}

    // "account" or "category".
    std::string kind;
    // The reference, trimmed.
    std::string value;

    std::string description() const override;

    bool operator==(const ResolutionError &other) const { return kind == other.kind && value == other.value; }
};

} // namespace quillbrook
