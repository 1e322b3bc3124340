/*
 * Keeps what is known about a mail server and an account between sessions: the security choice,
 * whether TLS was completed before, the form of login and password last recorded, the accepted
 * certificate and the last refused one. Two stores share the work: the preferences hold the plain
 * settings, and a separate certificate store holds pins and refusals. Records are found by text
 * keys computed from the account, one naming host and port, the other adding the user. The writing
 * methods flush the store they wrote to before returning. A missing or unreadable record reads as
 * the cautious default, so a new account needs no preparation.
 */
#include "engine/ServerTrust.h"

#include "engine/Prefs.h"
#include "mail/ByteText.h"
#include "platform/TextCodec.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QUrl>

#include <algorithm>
#include <array>

namespace engine {

namespace {

// TlsSeen and Pinned are keyed by server, so accounts on the same host and port share them; the
// other sections are keyed by account. Pinned, Refused and RefusedReason live in the certificate
// store, the rest in the preferences.
const QString SecuritySection = QStringLiteral("Security");
const QString TlsSeenSection = QStringLiteral("TlsSeen");
const QString PinnedSection = QStringLiteral("Pinned");
const QString RefusedSection = QStringLiteral("Refused");
const QString RefusedReasonSection = QStringLiteral("RefusedReason");
const QString ClearLoginSection = QStringLiteral("ClearLogin");
const QString PasswordFormSection = QStringLiteral("PasswordForm");

// Stored is compared as Latin-1 and must stay plain ASCII; Caption is decoded as UTF-8.
struct TSecurityName {
    TSecurity Security;
    const char* Stored;
    const char* Caption;
};

// Changing a Stored word makes choices already saved under it read as Auto.
constexpr std::array<TSecurityName, 4> SecurityNames = {{
    {TSecurity::Auto, "auto", "Automaticky"},
    {TSecurity::ImplicitTls, "tls", "SSL/TLS"},
    {TSecurity::StartTls, "starttls", "STARTTLS (vyžadovat)"},
    {TSecurity::None, "none", "Bez šifrování"},
}};

// Store names are compared without regard to case and may hold only some characters safely,
// while user names differ in case and may hold anything: every byte but a lower-case letter,
// a digit, '.', '-' and '_' is written as %XX.
QString Escaped(std::string_view bytes) {
    // The ':' is escaped too, which lets the keys use it as an unambiguous separator. "Jan"
    // becomes "%4Aan", so it stays distinct from "jan" even where case is ignored.
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_')
            out += QChar(u);
        else
            out += QStringLiteral("%%1").arg(u, 2, 16, QChar(u'0')).toUpper();
    }
    return out;
}

std::string LowerAscii(std::string text) {
    // Only A to Z change, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
    // through intact.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool IsAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}


// Ends a line of a certificate text or turns the text around: nothing a server may choose.
bool IsUnshowable(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A damaged or hand-edited entry reads as nothing rather than as a certificate.
QByteArray FromBase64(const QVariant& value) {
    // Aborting on the first bad character matters: the lenient mode would skip it and return
    // different bytes. A missing value decodes to an empty array as well.
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

QString SecurityCaption(TSecurity security) {
    for (const TSecurityName& name : SecurityNames)
        if (name.Security == security) return QString::fromUtf8(name.Caption);
    return {};
}

QString CertificateFingerprint(const QByteArray& der) {
    // The 32 hash bytes give 95 characters, pairs of upper-case hex digits joined by colons.
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

// Bytes that do not parse as a certificate still give a view with DER, fingerprint and reason;
// only the names and dates stay unset.
TCertificateView TCertificateView::FromDer(const QByteArray& der, const QString& reason) {
    TCertificateView view;
    view.Der = der;
    view.Fingerprint = CertificateFingerprint(der);
    const QSslCertificate certificate(der, QSsl::Der);
    view.Reason = ShownCertificateText(reason, MaxCertificateReason);
    if (!certificate.isNull()) {
        view.Subject = ShownCertificateText(certificate.subjectDisplayName());
        view.Issuer = ShownCertificateText(certificate.issuerDisplayName());
        view.NotBefore = certificate.effectiveDate();
        view.NotAfter = certificate.expiryDate();
    }
    return view;
}

// The limit counts UTF-16 units and must be at least 1. The ellipsis comes on top of it: with a
// limit of 5, "abcdefg" becomes "abcde…". Running that result through again with the same limit
// leaves it unchanged, which a stored refusal reason relies on when it is read back.
QString ShownCertificateText(const QString& text, qsizetype limit) {
    QString shown = text;
    for (QChar& c : shown)
        if (IsUnshowable(c.unicode())) c = QChar::ReplacementCharacter;
    if (shown.size() <= limit) return shown;
    qsizetype cut = limit;
    // Cutting between the halves of a surrogate pair would leave a broken character, so the whole
    // pair is dropped.
    if (shown[cut - 1].isHighSurrogate()) --cut;
    return shown.left(cut) + u'…';
}

QString CertificateStoreFileName() {
    return QFileInfo(PrefStoreFileName()).absolutePath() + QStringLiteral("/certificates.conf");
}

std::unique_ptr<platform::IPrefStore> OpenCertificateStore() {
    return std::make_unique<platform::TSettingsPrefStore>(CertificateStoreFileName(), true);
}

QString AccountHost(const TAccount& account) {
    return platform::BytesToText(mail::Trim(FieldText(account.Server)));
}

QString ServerName(const QString& host) {
    QString trimmed = host.trimmed();
    // "pop.example.cz." is the same server written as a fully qualified name.
    if (trimmed.endsWith(u'.')) trimmed.chop(1);
    // An empty host also takes this branch and yields an empty name.
    if (IsAscii(trimmed)) return QString::fromStdString(LowerAscii(trimmed.toStdString()));
    // The form the name is looked up by, so that one server has one key however it was
    // typed; a name IDNA refuses keys as its lower-case text.
    const QByteArray ace = QUrl::toAce(trimmed);
    return ace.isEmpty() ? trimmed.toLower() : QString::fromStdString(LowerAscii(ace.toStdString()));
}

QString ServerKey(const QString& host, std::uint16_t port) {
    // "POP.Example.cz." with port 995 gives "pop.example.cz:995". The TAccountAddress constructor
    // builds its ServerKey the same way; the two must stay alike, or lookups by host and port miss
    // what was recorded for an account.
    return Escaped(ServerName(host).toStdString()) + u':' + QString::number(port);
}

QString ServerKey(const TAccount& account) {
    return TAccountAddress(account).ServerKey;
}

// Each member is computed from earlier ones, and C++ initialises in declaration order, so the
// class must declare them in this order. User "Jan" on pop.example.cz, port 110, gets the account
// key "pop.example.cz:110:%4Aan".
TAccountAddress::TAccountAddress(const TAccount& account)
    : HostBytes(mail::Trim(FieldText(account.Server))), Host(platform::BytesToText(HostBytes)),
      Name(ServerName(Host)), Port(AccountPort(account)), UserBytes(mail::Trim(FieldText(account.UserName))),
      ServerKey(Escaped(Name.toStdString()) + u':' + QString::number(Port)),
      AccountKey(ServerKey + u':' + Escaped(UserBytes)) {}

// The preferences are borrowed and must outlive this object; the certificate store is owned and
// must not be null.
TServerTrust::TServerTrust(platform::IPrefStore& prefs, std::unique_ptr<platform::IPrefStore> certificates)
    : FPrefs(prefs), FCertificates(std::move(certificates)) {}

TServerTrust::~TServerTrust() = default;

TSecurity TServerTrust::Security(const TAccountAddress& account) const {
    const QString stored = FPrefs.Read(SecuritySection, account.AccountKey).toString();
    for (const TSecurityName& name : SecurityNames)
        if (stored.compare(QLatin1String(name.Stored), Qt::CaseInsensitive) == 0) return name.Security;
    // Reached when nothing is stored or the word is unknown.
    return TSecurity::Auto;
}

void TServerTrust::SetSecurity(const TAccountAddress& account, TSecurity security) {
    for (const TSecurityName& name : SecurityNames)
        if (name.Security == security) FPrefs.Write(SecuritySection, account.AccountKey, QLatin1String(name.Stored));
    FPrefs.Flush();
}

namespace {

bool IsTrue(const QVariant& value) {
    // Only the word "true" counts, in any letter case; ForgetServer depends on every other value
    // reading as false.
    return value.isValid() && value.toString().compare(u"true", Qt::CaseInsensitive) == 0;
}

} // namespace

bool TServerTrust::TlsSeen(const TAccountAddress& account) const {
    return IsTrue(FPrefs.Read(TlsSeenSection, account.ServerKey));
}

bool TServerTrust::TlsSeen(const QString& host, std::uint16_t port) const {
    return IsTrue(FPrefs.Read(TlsSeenSection, ServerKey(host, port)));
}

void TServerTrust::RememberTls(const TAccountAddress& account) {
    // Skips the write and flush when the server is already marked.
    if (TlsSeen(account)) return;
    FPrefs.Write(TlsSeenSection, account.ServerKey, QStringLiteral("true"));
    FPrefs.Flush();
}

// Affects every account on this host and port. The security choice, the login records and the last
// refused certificate stay.
void TServerTrust::ForgetServer(const TAccountAddress& account) {
    // The stores have no removal: a value other than "true" and an empty pin read as nothing.
    FPrefs.Write(TlsSeenSection, account.ServerKey, QStringLiteral("false"));
    FPrefs.Flush();
    FCertificates->Write(PinnedSection, account.ServerKey, QString());
    FCertificates->Flush();
}

bool TServerTrust::ClearLogin(const TAccountAddress& account) const {
    return IsTrue(FPrefs.Read(ClearLoginSection, account.AccountKey));
}

void TServerTrust::RecordLogin(const TAccountAddress& account, bool clear) {
    // An absent record reads as false, so recording false for a new account writes nothing.
    if (ClearLogin(account) == clear) return;
    FPrefs.Write(ClearLoginSection, account.AccountKey, clear ? QStringLiteral("true") : QStringLiteral("false"));
    FPrefs.Flush();
}

pop3::TPasswordForm TServerTrust::PasswordForm(const TAccountAddress& account) const {
    const QString stored = FPrefs.Read(PasswordFormSection, account.AccountKey).toString();
    // Anything but "windows-1250", including no record, means UTF-8.
    return stored.compare(u"windows-1250", Qt::CaseInsensitive) == 0 ? pop3::TPasswordForm::Windows1250
                                                                      : pop3::TPasswordForm::Utf8;
}

void TServerTrust::RecordPasswordForm(const TAccountAddress& account, pop3::TPasswordForm form) {
    if (PasswordForm(account) == form) return;
    FPrefs.Write(PasswordFormSection, account.AccountKey,
                 form == pop3::TPasswordForm::Windows1250 ? QStringLiteral("windows-1250") : QStringLiteral("utf-8"));
    FPrefs.Flush();
}

std::optional<TCertificateView> TServerTrust::LastRefused(const TAccountAddress& account) const {
    const QString key = account.AccountKey;
    const QByteArray der = FromBase64(FCertificates->Read(RefusedSection, key));
    if (der.isEmpty()) return std::nullopt;
    // Only the DER and the reason are stored; names, dates and fingerprint are derived from the
    // DER again.
    return TCertificateView::FromDer(der, FCertificates->Read(RefusedReasonSection, key).toString());
}

void TServerTrust::RecordRefused(const TAccountAddress& account, const TCertificateView& view) {
    const QString key = account.AccountKey;
    // One refusal is kept per account, and a newer one replaces it.
    FCertificates->Write(RefusedSection, key, QString::fromLatin1(view.Der.toBase64()));
    FCertificates->Write(RefusedReasonSection, key, view.Reason);
    FCertificates->Flush();
}

// The new pin replaces any earlier one for the server and serves all its accounts, but only this
// account's refusal is cleared.
void TServerTrust::Trust(const TAccountAddress& account, const TCertificateView& view) {
    const QString key = account.AccountKey;
    FCertificates->Write(PinnedSection, account.ServerKey, QString::fromLatin1(view.Der.toBase64()));
    // An empty value is read as no record (the store has no removal).
    FCertificates->Write(RefusedSection, key, QString());
    FCertificates->Write(RefusedReasonSection, key, QString());
    FCertificates->Flush();
}

namespace {

std::vector<QByteArray> Pins(const platform::IPrefStore& store, const QString& key) {
    std::vector<QByteArray> pins;
    // A single stored string converts to a list of one, so the value Trust writes and a longer
    // list are both read here. The empty string left by ForgetServer decodes to nothing and is
    // skipped, as is a damaged entry, without losing the others.
    for (const QString& entry : store.Read(PinnedSection, key).toStringList())
        if (QByteArray der = FromBase64(entry); !der.isEmpty()) pins.push_back(std::move(der));
    return pins;
}

} // namespace

std::vector<QByteArray> TServerTrust::Pinned(const TAccountAddress& account) const {
    return Pins(*FCertificates, account.ServerKey);
}

std::vector<QByteArray> TServerTrust::Pinned(const QString& host, std::uint16_t port) const {
    return Pins(*FCertificates, ServerKey(host, port));
}

} // namespace engine
