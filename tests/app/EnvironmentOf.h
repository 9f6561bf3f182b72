#pragma once

#include "startup/AppCommandLine.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quillbrook::app {

// An environment of exactly these variables, for the start-up checks that read one.
inline EnvironmentReader environmentOf(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char *name) -> std::optional<std::string> {
        if (const auto found = variables.find(name); found != variables.end())
            return found->second;
        return std::nullopt;
    };
}

} // namespace quillbrook::app
