// An Ed25519 key pair made for the test run, standing in for the publisher's key; no key
// material lives in the repository. The test program links OpenSSL's crypto library.
#pragma once

#include <QByteArray>

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

namespace testsupport {

class TTestSigningKey {
public:
    TTestSigningKey() : FKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    /// The raw 32-byte public key in base64, as the setting "PublicKey" holds it.
    QByteArray PublicBase64() const {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(FKey.get(), raw, &size);
        return QByteArray(reinterpret_cast<const char*>(raw), qsizetype(size)).toBase64();
    }

    /// The signature of `data` in base64, as the update information carries it.
    QByteArray Sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, FKey.get());
        EVP_DigestSign(ctx.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       std::size_t(data.size()));
        return QByteArray(reinterpret_cast<const char*>(signature), qsizetype(size)).toBase64();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> FKey;
};

} // namespace testsupport
