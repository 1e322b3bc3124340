#include "platform/UpdateSignature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLibrary>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace platform {

namespace {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;
constexpr qsizetype kSha256HexDigits = 64;

// The calls of libcrypto the check makes. The library is loaded at the first check, not with
// the program: the tray program idles all day without its megabyte and a half of pages.
struct TCrypto {
    decltype(&EVP_PKEY_new_raw_public_key) NewRawPublicKey;
    decltype(&EVP_PKEY_free) PkeyFree;
    decltype(&EVP_MD_CTX_new) MdCtxNew;
    decltype(&EVP_MD_CTX_free) MdCtxFree;
    decltype(&EVP_DigestVerifyInit) DigestVerifyInit;
    decltype(&EVP_DigestVerify) DigestVerify;
};

// Null when the library or one of its calls is missing: no signature is then accepted.
const TCrypto* Crypto() {
    static const std::optional<TCrypto> crypto = []() -> std::optional<TCrypto> {
        QLibrary library(QStringLiteral("crypto"), OPENSSL_VERSION_MAJOR);
        if (!library.load()) return std::nullopt;
        const auto call = [&library](auto& pointer, const char* name) {
            pointer =
                reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(library.resolve(name));
            return pointer != nullptr;
        };
        TCrypto c{};
        if (!call(c.NewRawPublicKey, "EVP_PKEY_new_raw_public_key") ||
            !call(c.PkeyFree, "EVP_PKEY_free") || !call(c.MdCtxNew, "EVP_MD_CTX_new") ||
            !call(c.MdCtxFree, "EVP_MD_CTX_free") ||
            !call(c.DigestVerifyInit, "EVP_DigestVerifyInit") ||
            !call(c.DigestVerify, "EVP_DigestVerify"))
            return std::nullopt;
        return c; // the library stays loaded: QLibrary unloads only when asked
    }();
    return crypto ? &*crypto : nullptr;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { Crypto()->PkeyFree(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { Crypto()->MdCtxFree(ctx); }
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
    const TCrypto* crypto = Crypto();
    if (crypto == nullptr) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(crypto->NewRawPublicKey(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        std::size_t(key.size())));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(crypto->MdCtxNew());
    if (!ctx) return false;
    // Ed25519 hashes internally: no digest is named, and the message goes in one piece.
    if (crypto->DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    static const unsigned char empty = 0;
    return crypto->DigestVerify(ctx.get(),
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
