// A self-signed certificate for pop.example.cz, as a server that was refused would show it.
#pragma once

#include <QByteArray>
#include <QSslCertificate>

namespace testsupport {

inline QByteArray SelfSignedDer() {
    static const char* const kPem =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIBtTCCAVugAwIBAgIUSouJaz2CuMTu7GBAs0MopFJ+3CkwCgYIKoZIzj0EAwIw\n"
        "MDEVMBMGA1UECgwMRXhhbXBsZSBNYWlsMRcwFQYDVQQDDA5wb3AuZXhhbXBsZS5j\n"
        "ejAeFw0yNjEyMTYwMjMwMDlaFw0zNjEyMTMwMjMwMDlaMDAxFTATBgNVBAoMDEV4\n"
        "YW1wbGUgTWFpbDEXMBUGA1UEAwwOcG9wLmV4YW1wbGUuY3owWTATBgcqhkjOPQIB\n"
        "BggqhkjOPQMBBwNCAATrcgM7G8gaD2HNo/7ZLBtH41IP2Z5Ykuytg0hP2XVmXRT8\n"
        "dC/Vd2tbVRvSOS7y1c6oQDiHvNdxF2Rbkv0eExm4o1MwUTAdBgNVHQ4EFgQUbz5e\n"
        "qwO5aLPYtChwvUkaXhK0+cAwHwYDVR0jBBgwFoAUbz5eqwO5aLPYtChwvUkaXhK0\n"
        "+cAwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBlHgmsR7VDlXBQ\n"
        "1jwumceiR8coJ6k20HJW+MveKHRCRQIhALd5J+zZYm+pumY3rXAFaI55OzZCKktP\n"
        "x/EjmrdbJN6L\n"
        "-----END CERTIFICATE-----\n";
    return QSslCertificate(QByteArray(kPem), QSsl::Pem).toDer();
}

/// Its SHA-256 fingerprint, as openssl prints it.
inline constexpr const char* kSelfSignedFingerprint =
    "3E:20:52:36:F0:31:0D:12:CB:71:59:D5:4C:08:CD:B1:49:9A:E1:C1:9E:E9:C8:12:A2:C9:A9:3C:A7:A1:F1:06";

} // namespace testsupport
