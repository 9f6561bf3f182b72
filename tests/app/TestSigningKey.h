#pragma once

#include <QByteArray>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace quillbrook::app::testing {

// A fresh Ed25519 key pair that signs packages as the update server would.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();

    QByteArray publicKey() const; // raw 32 bytes
    QByteArray sign(const QByteArray &data) const; // raw 64 bytes

private:
    EVP_PKEY *m_key;
};

} // namespace quillbrook::app::testing
