#include "platform/UpdateSignature.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace platform {

namespace {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;
constexpr qsizetype kSha256HexDigits = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Strict base64: a stray character must not quietly change the key or signature.
bool DecodeBase64(const QByteArray& text, QByteArray& out) {
    const auto result = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return false;
    out = *result;
    return true;
}

bool VerifyRaw(const unsigned char* data, std::size_t size, const QByteArray& signatureBase64,
               const QByteArray& publicKeyBase64) {
    QByteArray key, signature;
    if (!DecodeBase64(publicKeyBase64, key) || key.size() != kPublicKeyBytes) return false;
    if (!DecodeBase64(signatureBase64, signature) || signature.size() != kSignatureBytes)
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        std::size_t(key.size())));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    static const unsigned char empty = 0;
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            std::size_t(signature.size()), size ? data : &empty, size) == 1;
}

} // namespace

QByteArray UpdateManifest(const QString& product, const QString& version, const QString& fileName,
                          const QByteArray& sha256Hex) {
    const auto clean = [](const QString& value) {
        // The update information's values arrive trimmed; a signed blank could never match.
        if (value.isEmpty() || value.trimmed() != value) return false;
        for (const QChar c : value)
            if (c.category() == QChar::Other_Control) return false;
        return true;
    };
    if (!clean(product) || !clean(version) || !clean(fileName) ||
        sha256Hex.size() != kSha256HexDigits)
        return {};
    for (const char c : sha256Hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return "product=" + product.toUtf8() + "\nversion=" + version.toUtf8() +
           "\nfile=" + fileName.toUtf8() + "\nsha256=" + sha256Hex + "\n";
}

QByteArray FileSha256Hex(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return hash.result().toHex();
}

bool VerifyEd25519(const QByteArray& data, const QByteArray& signatureBase64,
                   const QByteArray& publicKeyBase64) {
    return VerifyRaw(reinterpret_cast<const unsigned char*>(data.constData()),
                     std::size_t(data.size()), signatureBase64, publicKeyBase64);
}

} // namespace platform
