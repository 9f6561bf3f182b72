/*
 * Builds the user-facing text for an unusable preferences file, and keeps the path and the problem
 * for callers.
 */
#include "platform/PreferencesFileError.h"

namespace quillbrook::platform {

namespace {

std::string describe(const std::filesystem::path &file, const std::string &problem)
{
    // The problem "it is empty" gives "... cannot be used: it is empty. Fix the file, ...".
    return "Quillbrook's settings file " + file.string() + " cannot be used: " + problem +
           ". Fix the file, or remove it to start again with no account shared.";
}

} // namespace

PreferencesFileError::PreferencesFileError(std::filesystem::path file, std::string problem)
    : std::runtime_error(describe(file, problem)), m_file(std::move(file)), m_problem(std::move(problem))
{
}

} // namespace quillbrook::platform
