#pragma once

#include "database/Error.h"

#include <filesystem>
#include <string>

namespace quillbrook {

// Why no snapshot of the live database could be made.
class SnapshotError : public Error {
public:
    enum class Case { databaseNotFound, accessDenied, cloneFailed, busy };

    static SnapshotError databaseNotFound(std::filesystem::path url) { return {Case::databaseNotFound, std::move(url), 0}; }
    static SnapshotError accessDenied(std::filesystem::path url) { return {Case::accessDenied, std::move(url), 0}; }
    static SnapshotError cloneFailed(int errorNumber) { return {Case::cloneFailed, {}, errorNumber}; }
    static SnapshotError busy() { return {Case::busy, {}, 0}; }

    Case which() const { return m_case; }
    // The live database (databaseNotFound, accessDenied).
    const std::filesystem::path &url() const { return m_url; }
    // The errno value (cloneFailed).
    int errorNumber() const { return m_errorNumber; }

    std::string description() const override;

    bool operator==(const SnapshotError &other) const
    {
        return m_case == other.m_case && m_url == other.m_url && m_errorNumber == other.m_errorNumber;
    }

private:
    SnapshotError(Case which, std::filesystem::path url, int errorNumber)
        : m_case(which), m_url(std::move(url)), m_errorNumber(errorNumber)
    {
    }

    Case m_case;
    std::filesystem::path m_url;
    int m_errorNumber;
};

// The snapshot folder could not be created, or is not a private folder of this user.
class SnapshotFolderError : public Error {
public:
    SnapshotFolderError(std::filesystem::path directory, std::string reason)
        : m_directory(std::move(directory)), m_reason(std::move(reason))
    {
    }

    const std::filesystem::path &directory() const { return m_directory; }

    // "The snapshot folder <path> cannot be used: <reason>"
    std::string description() const override;

private:
    std::filesystem::path m_directory;
    std::string m_reason;
};

} // namespace quillbrook
