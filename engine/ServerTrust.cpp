#include "engine/ServerTrust.h"

#include "engine/Prefs.h"
#include "mail/ByteText.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

#include <array>

namespace engine {

namespace {

const QString SecuritySection = QStringLiteral("Security");
const QString TlsSeenSection = QStringLiteral("TlsSeen");
const QString PinnedSection = QStringLiteral("Pinned");
const QString RefusedSection = QStringLiteral("Refused");
const QString RefusedReasonSection = QStringLiteral("RefusedReason");

struct TSecurityName {
    TSecurity Security;
    const char* Stored;
    const char* Caption;
};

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
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

QString HostKey(const QString& host, std::uint16_t port) {
    return Escaped(LowerAscii(host.trimmed().toStdString())) + u':' + QString::number(port);
}

QString HostKey(const TAccount& account) {
    return Escaped(LowerAscii(mail::Trim(FieldText(account.Server)))) + u':' +
           QString::number(AccountPort(account));
}

QString AccountKey(const TAccount& account) {
    return HostKey(account) + u':' + Escaped(mail::Trim(FieldText(account.UserName)));
}

// A damaged or hand-edited entry reads as nothing rather than as a certificate.
QByteArray FromBase64(const QVariant& value) {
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
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

TCertificateView TCertificateView::FromDer(const QByteArray& der, const QString& reason) {
    TCertificateView view;
    view.Der = der;
    view.Reason = reason;
    view.Fingerprint = CertificateFingerprint(der);
    const QSslCertificate certificate(der, QSsl::Der);
    if (!certificate.isNull()) {
        view.Subject = certificate.subjectDisplayName();
        view.Issuer = certificate.issuerDisplayName();
        view.NotBefore = certificate.effectiveDate();
        view.NotAfter = certificate.expiryDate();
    }
    return view;
}

QString CertificateStoreFileName() {
    return QFileInfo(PrefStoreFileName()).absolutePath() + QStringLiteral("/certificates.conf");
}

std::unique_ptr<platform::IPrefStore> OpenCertificateStore() {
    return std::make_unique<platform::TSettingsPrefStore>(CertificateStoreFileName(), true);
}

QString AccountHost(const TAccount& account) {
    return QString::fromStdString(LowerAscii(mail::Trim(FieldText(account.Server))));
}

TServerTrust::TServerTrust(platform::IPrefStore& prefs, std::unique_ptr<platform::IPrefStore> certificates)
    : FPrefs(prefs), FCertificates(std::move(certificates)) {}

TServerTrust::~TServerTrust() = default;

TSecurity TServerTrust::Security(const TAccount& account) const {
    const QString stored = FPrefs.Read(SecuritySection, AccountKey(account)).toString();
    for (const TSecurityName& name : SecurityNames)
        if (stored.compare(QLatin1String(name.Stored), Qt::CaseInsensitive) == 0) return name.Security;
    return TSecurity::Auto;
}

void TServerTrust::SetSecurity(const TAccount& account, TSecurity security) {
    for (const TSecurityName& name : SecurityNames)
        if (name.Security == security) FPrefs.Write(SecuritySection, AccountKey(account), QLatin1String(name.Stored));
    FPrefs.Flush();
}

bool TServerTrust::TlsSeen(const QString& host, std::uint16_t port) const {
    const QVariant value = FPrefs.Read(TlsSeenSection, HostKey(host, port));
    return value.isValid() && value.toString().compare(u"true", Qt::CaseInsensitive) == 0;
}

void TServerTrust::RememberTls(const QString& host, std::uint16_t port) {
    if (TlsSeen(host, port)) return;
    FPrefs.Write(TlsSeenSection, HostKey(host, port), QStringLiteral("true"));
    FPrefs.Flush();
}

std::optional<TCertificateView> TServerTrust::LastRefused(const TAccount& account) const {
    const QString key = AccountKey(account);
    const QByteArray der = FromBase64(FCertificates->Read(RefusedSection, key));
    if (der.isEmpty()) return std::nullopt;
    return TCertificateView::FromDer(der, FCertificates->Read(RefusedReasonSection, key).toString());
}

void TServerTrust::RecordRefused(const TAccount& account, const TCertificateView& view) {
    const QString key = AccountKey(account);
    FCertificates->Write(RefusedSection, key, QString::fromLatin1(view.Der.toBase64()));
    FCertificates->Write(RefusedReasonSection, key, view.Reason);
    FCertificates->Flush();
}

void TServerTrust::Trust(const TAccount& account, const TCertificateView& view) {
    const QString key = AccountKey(account);
    FCertificates->Write(PinnedSection, HostKey(account), QString::fromLatin1(view.Der.toBase64()));
    // An empty value is read as no record (the store has no removal).
    FCertificates->Write(RefusedSection, key, QString());
    FCertificates->Write(RefusedReasonSection, key, QString());
    FCertificates->Flush();
}

std::vector<QByteArray> TServerTrust::Pinned(const QString& host, std::uint16_t port) const {
    std::vector<QByteArray> pins;
    for (const QString& entry : FCertificates->Read(PinnedSection, HostKey(host, port)).toStringList())
        if (QByteArray der = FromBase64(entry); !der.isEmpty()) pins.push_back(std::move(der));
    return pins;
}

} // namespace engine
