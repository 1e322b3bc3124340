#pragma once
// How each account's connection is protected, what the program has learnt about servers
// (which ones have spoken TLS) and which certificates the user has chosen to trust.
#include "engine/Accounts.h"
#include "platform/PrefStore.h"
#include "pop3/VopPOP3.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
    /// bytes are no certificate. Subject, Issuer and Reason are ShownCertificateText (the
    /// reason up to MaxCertificateReason).
    static TCertificateView FromDer(const QByteArray& der, const QString& reason);
};

/// Longest certificate text shown (subject, issuer), in characters before the "…".
inline constexpr qsizetype MaxCertificateText = 120;
/// Longest reason kept: the program's own words for every problem there is fit.
inline constexpr qsizetype MaxCertificateReason = 400;

/// A certificate text as it may be shown: every control character (C0, DEL, C1), line or
/// paragraph separator and bidi control (U+202A-U+202E, U+2066-U+2069) replaced by U+FFFD,
/// so that it stays on one line and reads in the order it is stored, and cut to `limit`
/// characters.
QString ShownCertificateText(const QString& text, qsizetype limit = MaxCertificateText);

/// SHA-256 of the bytes as upper-case hex pairs joined by ':'.
QString CertificateFingerprint(const QByteArray& der);

/// The file that holds trusted and refused certificates: certificates.conf beside
/// PrefStoreFileName().
QString CertificateStoreFileName();

/// Opens the certificate store (CertificateStoreFileName()), kept readable by the user only.
std::unique_ptr<platform::IPrefStore> OpenCertificateStore();

/// An account's address, computed once from its record and passed along: the host as typed,
/// its key in every store, the port and the user. Every store and the keyring take this
/// value, so that no two places derive it apart.
struct TAccountAddress {
    /// Computed from the record (implicit: a record stands for its address).
    TAccountAddress(const TAccount& account);
    std::string HostBytes; ///< the server field trimmed, as the connection takes it
    QString Host;          ///< the same as text (UTF-8 when valid, else windows-1250)
    QString Name;          ///< ServerName(Host)
    std::uint16_t Port = 0; ///< AccountPort: 0 is 110
    std::string UserBytes; ///< the user field trimmed
    QString ServerKey;     ///< ServerKey(Host, Port): TLS seen, pins
    QString AccountKey;    ///< ServerKey, ':' and the escaped user: choices, login records
};

/// Security choices and what was seen of servers, in the preference store; pinned and last
/// refused certificates in a store of their own. Every change is flushed at once
/// (EPrefStoreError when it cannot be written).
class TServerTrust {
public:
    TServerTrust(platform::IPrefStore& prefs, std::unique_ptr<platform::IPrefStore> certificates);
    ~TServerTrust();

    /// The choice for the account's server, port and user name; Auto when none is stored.
    TSecurity Security(const TAccountAddress& account) const;
    void SetSecurity(const TAccountAddress& account, TSecurity security);

    /// Whether TLS was seen at the account's server and port: STLS offered there, a TLS
    /// connection made, or a certificate refused. "Automaticky" then never logs in without TLS.
    bool TlsSeen(const TAccountAddress& account) const;
    bool TlsSeen(const QString& host, std::uint16_t port) const;
    void RememberTls(const TAccountAddress& account);
    /// Forgets what was learnt about the account's server and port: TLS seen and the trusted
    /// certificate. The security choices stay.
    void ForgetServer(const TAccountAddress& account);

    /// Whether the account's last login sent its password over a connection without TLS.
    bool ClearLogin(const TAccountAddress& account) const;
    /// Records how the account's password last went (written only when it changes).
    void RecordLogin(const TAccountAddress& account, bool clear);

    /// The password form the account's server last took (UTF-8 until one was taken).
    pop3::TPasswordForm PasswordForm(const TAccountAddress& account) const;
    /// Records the form the server took (written only when it changes).
    void RecordPasswordForm(const TAccountAddress& account, pop3::TPasswordForm form);

    /// The certificate last refused for this account, until it is trusted.
    std::optional<TCertificateView> LastRefused(const TAccountAddress& account) const;
    void RecordRefused(const TAccountAddress& account, const TCertificateView& view);

    /// Trusts exactly this certificate for the account's server and port (replacing what was
    /// trusted there before) and forgets the account's refused record.
    void Trust(const TAccountAddress& account, const TCertificateView& view);

    /// The certificates trusted for the account's server and port, or for a host and port (DER).
    std::vector<QByteArray> Pinned(const TAccountAddress& account) const;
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
    bool ClearLogin = false; // the password went over a connection without TLS
    bool MoreMessages = false; // STAT counted more than 65 535 messages; 65 535 are shown
    // The password went in the clear in any session of this account since the program (or
    // `--check`) started; kept across the notes of later sessions.
    bool ClearLoginInRun = false;
};

/// The server of an account as the user typed it: the trimmed field as text (UTF-8 when it
/// is valid UTF-8, else windows-1250, as the connection reads it).
QString AccountHost(const TAccount& account);
/// The key of a server and port in every store (security choice, TLS seen, pins, refused
/// certificates): the host trimmed and without a trailing dot, an international name in its ASCII (IDNA) form, lower
/// case, escaped for the store, then ':' and the port. An ASCII host keeps the key it
/// always had.
QString ServerKey(const QString& host, std::uint16_t port);
/// The server's name as the keys hold it, unescaped: trimmed, without a trailing dot, an
/// international name in its ASCII (IDNA) form, lower case.
QString ServerName(const QString& host);
QString ServerKey(const TAccount& account);

} // namespace engine
