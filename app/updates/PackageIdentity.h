#pragma once

#include <QString>

#include <optional>

namespace quillbrook::app {

// What a Debian package says it is: the "Package" and "Version" fields of its control file.
struct PackageIdentity {
    QString name;
    QString version;

    bool operator==(const PackageIdentity &) const = default;
};

// Reads the control file of the Debian package at `path` without installing or unpacking it
// (libarchive: the ar container, then control.tar with any of dpkg's compressions). Nothing when
// the file is no Debian package or its control file names no package or version.
std::optional<PackageIdentity> readPackageIdentity(const QString &path);

} // namespace quillbrook::app
