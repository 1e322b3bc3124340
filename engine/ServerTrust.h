#pragma once
// How each account's connection is protected, what the program has learnt about servers
// (which ones have spoken TLS) and which certificates the user has chosen to trust.
#include "engine/Accounts.h"
#include "platform/PrefStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

/// The security choice of an account, in the order the account dialog offers them.
enum class TSecurity {
    Auto,        ///< implicit TLS on port 995, else STLS when the server offers it
    ImplicitTls, ///< TLS from the first byte, on any port
    StartTls,    ///< STLS required: no login when the server does not offer it
    None         ///< never TLS: the password goes in the clear
};

/// Every choice, in the dialog's order.
inline constexpr TSecurity AllSecurities[] = {TSecurity::Auto, TSecurity::ImplicitTls,
                                              TSecurity::StartTls, TSecurity::None};

/// The Czech caption of a choice, as the account dialog and the documentation show it.
QString SecurityCaption(TSecurity security);

/// A certificate as the user is shown it before deciding to trust it.
struct TCertificateView {
    QString Subject, Issuer;
    QDateTime NotBefore, NotAfter;
    QString Fingerprint; ///< SHA-256, upper-case hex pairs joined by ':'
    QString Reason;      ///< why it was refused, in Czech
    QByteArray Der;      ///< the certificate itself

    /// The view of a DER certificate with the given reason; Subject etc. empty when the
    /// bytes are no certificate.
    static TCertificateView FromDer(const QByteArray& der, const QString& reason);
};

/// SHA-256 of the bytes as upper-case hex pairs joined by ':'.
QString CertificateFingerprint(const QByteArray& der);

/// The file that holds trusted and refused certificates: certificates.conf beside
/// PrefStoreFileName().
QString CertificateStoreFileName();

/// Opens the certificate store (CertificateStoreFileName()), kept readable by the user only.
std::unique_ptr<platform::IPrefStore> OpenCertificateStore();

/// Security choices and what was seen of servers, in the preference store; pinned and last
/// refused certificates in a store of their own. Every change is flushed at once
/// (EPrefStoreError when it cannot be written).
class TServerTrust {
public:
    TServerTrust(platform::IPrefStore& prefs, std::unique_ptr<platform::IPrefStore> certificates);
    ~TServerTrust();

    /// The choice for the account's server, port and user name; Auto when none is stored.
    TSecurity Security(const TAccount& account) const;
    void SetSecurity(const TAccount& account, TSecurity security);

    /// Whether a connection to this host and port has completed TLS before.
    bool TlsSeen(const QString& host, std::uint16_t port) const;
    void RememberTls(const QString& host, std::uint16_t port);

    /// The certificate last refused for this account, until it is trusted.
    std::optional<TCertificateView> LastRefused(const TAccount& account) const;
    void RecordRefused(const TAccount& account, const TCertificateView& view);

    /// Trusts exactly this certificate for the account's server and port (replacing what was
    /// trusted there before) and forgets the account's refused record.
    void Trust(const TAccount& account, const TCertificateView& view);

    /// The certificates trusted for this host and port (DER).
    std::vector<QByteArray> Pinned(const QString& host, std::uint16_t port) const;

private:
    platform::IPrefStore& FPrefs;
    std::unique_ptr<platform::IPrefStore> FCertificates;
};

/// What a session told about its protection, for the user.
struct TSessionNote {
    std::string Protection;  // "none", "stls" or "tls" as far as the session got; empty when
                             // no connection was made
    std::string ErrorText;   // Czech, with the server's own words; empty when nothing failed or
                             // there is nothing more to say than that no connection was made
    std::string Fingerprint; // of a refused certificate
    std::string Reason;      // why it was refused (Czech)
};

/// The server of an account as its key part: trimmed, lower case (windows-1250 text).
QString AccountHost(const TAccount& account);

} // namespace engine
