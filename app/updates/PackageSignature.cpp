/*
 * Checks Ed25519 signatures on update packages with OpenSSL, for bytes in memory or for a file
 * mapped into memory. Both entry points hand a raw pointer and size to verify. verify builds a key
 * from the raw public bytes and runs a one-shot verification.
 */
#include "updates/PackageSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace quillbrook::app {

namespace {

bool verify(const unsigned char *data, size_t size, const QByteArray &signature, const QByteArray &publicKey)
{
    // Ed25519 keys are 32 bytes and signatures 64, so other sizes are refused before OpenSSL sees
    // them.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is given because Ed25519 hashes internally and allows only the one-shot
    // EVP_DigestVerify.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means valid; 0 (mismatch) and negative values (errors) both become false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<size_t>(signature.size()), data, size)
        == 1;
}

} // namespace

bool verifyPackageSignature(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey)
{
    return verify(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()),
                  signature, publicKey);
}

bool verifyPackageFileSignature(const QString &path, const QByteArray &signature, const QByteArray &publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A zero-length file cannot be mapped, so it is checked as the empty message.
    if (file.size() == 0)
        return verify(reinterpret_cast<const unsigned char *>(""), 0, signature, publicKey);
    // Ed25519 signs the message as a whole; mapped, the pages come from the file as they are read.
    const uchar *data = file.map(0, file.size());
    if (!data)
        return false;
    const bool valid = verify(data, static_cast<size_t>(file.size()), signature, publicKey);
    // The mapping is released only after verification has read every page.
    file.unmap(const_cast<uchar *>(data));
    return valid;
}

} // namespace quillbrook::app
