#pragma once

#include "database/Error.h"

#include <string>

namespace quillbrook {

// Thrown by a waiting operation when its caller asked it to stop.
class CancellationError : public Error {
public:
    std::string description() const override { return "The operation was cancelled."; }
};

} // namespace quillbrook
