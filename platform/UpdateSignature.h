#pragma once
// Ed25519 signatures of downloaded updates, checked with OpenSSL.
#include <QByteArray>
#include <QString>

namespace platform {

/// Whether `signatureBase64` is the Ed25519 signature of `data` by the key whose raw 32 bytes
/// `publicKeyBase64` holds. Any malformed key or signature gives false.
bool VerifyEd25519(const QByteArray& data, const QByteArray& signatureBase64,
                   const QByteArray& publicKeyBase64);

/// As VerifyEd25519 for the whole content of the file at `path`; false when it cannot be read.
bool VerifyFileEd25519(const QString& path, const QByteArray& signatureBase64,
                       const QByteArray& publicKeyBase64);

} // namespace platform
