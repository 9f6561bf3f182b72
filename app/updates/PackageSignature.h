#pragma once

#include <QByteArray>

namespace quillbrook::app {

// Whether `signature` is a valid Ed25519 signature of `data` under the raw 32-byte `publicKey`.
// A key or signature of the wrong size is simply not valid.
bool verifyPackageSignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);

} // namespace quillbrook::app
