#pragma once
// The signed manifest of an update: what it holds, and its Ed25519 signature checked with
// OpenSSL.
#include <QByteArray>
#include <QString>

namespace platform {

/// The text the publisher signs for one release: four lines in this order, each "key=value"
/// ending in one LF, values in UTF-8 exactly as the update information holds them:
///
///     product=Drelvan
///     version=5.0.1
///     file=Drelvan-5.0.1
///     sha256=<the file's SHA-256 in 64 lower-case hexadecimal digits>
///
/// Empty when a value is empty, has blanks at either end or holds a control character (a line
/// break in one value could fake the line of another), or when the digest is not 64 lower-case
/// hexadecimal digits; such a manifest is never signed and never accepted.
QByteArray UpdateManifest(const QString& product, const QString& version, const QString& fileName,
                          const QByteArray& sha256Hex);

/// The SHA-256 of the file at `path` in lower-case hexadecimal; empty when it cannot be read.
QByteArray FileSha256Hex(const QString& path);

/// Whether `signatureBase64` is the Ed25519 signature of `data` by the key whose raw 32 bytes
/// `publicKeyBase64` holds. Any malformed key or signature gives false.
bool VerifyEd25519(const QByteArray& data, const QByteArray& signatureBase64,
                   const QByteArray& publicKeyBase64);

} // namespace platform
