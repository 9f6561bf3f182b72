/*
 * Wraps an OpenSSL Ed25519 key generated at construction; publicKey copies out the raw 32-byte
 * public half, sign makes a raw 64-byte signature over the whole data, and the destructor frees
 * the key.
 */
#include "TestSigningKey.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace quillbrook::app::testing {

TestSigningKey::TestSigningKey()
    : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!m_key)
        throw std::runtime_error("no Ed25519 key");
}

TestSigningKey::~TestSigningKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray TestSigningKey::publicKey() const
{
    QByteArray key(32, '\0');
    size_t size = 32;
    EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(key.data()), &size);
    return key;
}

QByteArray TestSigningKey::sign(const QByteArray &data) const
{
    QByteArray signature(64, '\0');
    size_t size = 64;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 signs the message in one pass with no separate digest, so no digest type is given
    // and EVP_DigestSign is called once.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key);
    EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

} // namespace quillbrook::app::testing
