// Self-signed certificates as a server that was refused would show them.
#pragma once

#include <QByteArray>
#include <QSslCertificate>

namespace testsupport {

/// One for pop.example.cz.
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

/// A self-signed certificate whose name (subject and issuer) reads like a fingerprint, as a
/// server could make one to pass for the real fingerprint beside it.
inline QByteArray LookalikeDer() {
    static const char* const kPem =
        "-----BEGIN CERTIFICATE-----\n"
        "MIIB1TCCAXugAwIBAgIUW7i//DfcdS/PTYYW3+n+NsMO084wCgYIKoZIzj0EAwIw\n"
        "QDE+MDwGA1UEAww1M0U6MjA6NTI6MzY6RjA6MzE6MEQ6MTI6Q0I6NzE6NTk6RDU6\n"
        "NEM6MDg6Q0Q6QjE6NDk6OUEwHhcNMjYxMjE4MDUxNjA1WhcNMzYxMjE1MDUxNjA1\n"
        "WjBAMT4wPAYDVQQDDDUzRToyMDo1MjozNjpGMDozMTowRDoxMjpDQjo3MTo1OTpE\n"
        "NTo0QzowODpDRDpCMTo0OTo5QTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABFhO\n"
        "M9guCjwXLjKPc3AyNMElszvvAWRPp0JJvAU6hPTfbfoAT8TwofMzfq/RNiMTbzYr\n"
        "TuImCwZtNW/Te5D+0qGjUzBRMB0GA1UdDgQWBBTL2txHZR5LPdkNFITmYKrVssn2\n"
        "VDAfBgNVHSMEGDAWgBTL2txHZR5LPdkNFITmYKrVssn2VDAPBgNVHRMBAf8EBTAD\n"
        "AQH/MAoGCCqGSM49BAMCA0gAMEUCIEyMhqCDzb0q6HVYZ+H16eQolYiA8gp7gKQS\n"
        "nGvyagiaAiEA0HYYZxTgxKjI2HhdD5bkT4NIK5UGHEam7bxQKgAvDS8=\n"
        "-----END CERTIFICATE-----\n";
    return QSslCertificate(QByteArray(kPem), QSsl::Pem).toDer();
}

/// Its SHA-256 fingerprint, as openssl prints it.
inline constexpr const char* kSelfSignedFingerprint =
    "3E:20:52:36:F0:31:0D:12:CB:71:59:D5:4C:08:CD:B1:49:9A:E1:C1:9E:E9:C8:12:A2:C9:A9:3C:A7:A1:F1:06";

} // namespace testsupport
