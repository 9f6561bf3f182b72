#pragma once

#include "database/Error.h"

#include <string>

namespace quillbrook::tools {

// A call taken up so late, behind its own session's earlier requests, that its reads would no
// longer fit before its answer is due. A session answers its requests one at a time, so only its
// own requests can have held it.
class SessionBusyError : public Error {
public:
    std::string description() const override
    {
        return "Server busy: this session's earlier requests held this call until too little time was left to "
               "answer it; call it again";
    }
};

} // namespace quillbrook::tools
