#pragma once

#include <QByteArray>
#include <QString>

namespace quillbrook::app {

// Whether `signature` is a valid Ed25519 signature of `data` under the raw 32-byte `publicKey`.
// A key or signature of the wrong size is simply not valid.
bool verifyPackageSignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);

// The same for the file at `path`, mapped rather than read: a package may be hundreds of MiB.
// A file that cannot be read is not valid.
bool verifyPackageFileSignature(const QString &path, const QByteArray &signature, const QByteArray &publicKey);

} // namespace quillbrook::app
