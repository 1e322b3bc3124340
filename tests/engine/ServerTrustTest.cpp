#include "engine/ServerTrust.h"

#include "platform/PrefStoreDouble.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace engine;

namespace {

TAccount Account(std::string_view server, std::uint16_t port, std::string_view user) {
    TAccount a{};
    SetFieldText(a.Server, server);
    SetFieldText(a.UserName, user);
    a.Port = port;
    return a;
}

// Stores as the program opens them, in a temporary folder; reopened to read what lasted.
struct TStores {
    QTemporaryDir Dir;
    QString PrefFile() const { return Dir.filePath("5.x.conf"); }
    QString CertFile() const { return Dir.filePath("certificates.conf"); }
    unsigned CertMode() const {
        struct stat st {};
        return ::stat(CertFile().toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 0777u : 0u;
    }
    std::unique_ptr<platform::TSettingsPrefStore> Prefs = std::make_unique<platform::TSettingsPrefStore>(PrefFile());
    std::unique_ptr<TServerTrust> Trust = Open();

    std::unique_ptr<TServerTrust> Open() {
        return std::make_unique<TServerTrust>(*Prefs, std::make_unique<platform::TSettingsPrefStore>(CertFile(), true));
    }
    void Reopen() {
        Trust.reset();
        Prefs = std::make_unique<platform::TSettingsPrefStore>(PrefFile());
        Trust = Open();
    }
};

TEST(ServerTrust, CaptionsInTheDialogsOrder) {
    QStringList captions;
    for (TSecurity s : AllSecurities) captions << SecurityCaption(s);
    EXPECT_EQ(captions, QStringList({"Automaticky", "SSL/TLS", QString::fromUtf8("STARTTLS (vyžadovat)"),
                                     QString::fromUtf8("Bez šifrování")}));
}

TEST(ServerTrust, SecurityIsKeptPerServerPortAndUserName) {
    TStores stores;
    const TAccount alice = Account(" Mail.Example.COM ", 110, "alice");
    EXPECT_EQ(stores.Trust->Security(alice), TSecurity::Auto);

    // User names are told apart by case and may hold anything a key must not.
    const TAccount odd = Account("mail.example.com", 110, "Alice/x=y;[z] %\xe8");
    stores.Trust->SetSecurity(alice, TSecurity::StartTls);
    stores.Trust->SetSecurity(odd, TSecurity::None);
    stores.Trust->SetSecurity(Account("mail.example.com", 0, "bob"), TSecurity::ImplicitTls);
    stores.Reopen();

    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 110, "alice")), TSecurity::StartTls);
    EXPECT_EQ(stores.Trust->Security(odd), TSecurity::None);
    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 110, "Alice")), TSecurity::Auto);
    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 110, "bob")), TSecurity::ImplicitTls);
    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 995, "alice")), TSecurity::Auto);
    EXPECT_EQ(stores.Trust->Security(Account("other.example.com", 110, "alice")), TSecurity::Auto);
}

TEST(ServerTrust, TlsSeenIsKeptPerHostAndPort) {
    TStores stores;
    EXPECT_FALSE(stores.Trust->TlsSeen("mail.example.com", 110));
    stores.Trust->RememberTls("Mail.Example.com", 110);
    stores.Reopen();
    EXPECT_TRUE(stores.Trust->TlsSeen("mail.example.COM", 110));
    EXPECT_FALSE(stores.Trust->TlsSeen("mail.example.com", 111));
    EXPECT_FALSE(stores.Trust->TlsSeen("mail2.example.com", 110));
}

TEST(ServerTrust, RefusedCertificateIsShownUntilTrustedThenPinnedForHostAndPort) {
    TStores stores;
    const TAccount alice = Account("mail.example.com", 110, "alice");
    EXPECT_FALSE(stores.Trust->LastRefused(alice));

    const auto view = TCertificateView::FromDer("abc", QString::fromUtf8("certifikát je podepsaný sám sebou"));
    EXPECT_EQ(view.Fingerprint, "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:"
                                "B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
    stores.Trust->RecordRefused(alice, view);
    stores.Reopen();
    const auto refused = stores.Trust->LastRefused(alice);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Der, "abc");
    EXPECT_EQ(refused->Reason, view.Reason);
    EXPECT_EQ(refused->Fingerprint, view.Fingerprint);
    EXPECT_FALSE(stores.Trust->LastRefused(Account("mail.example.com", 110, "bob")));

    stores.Trust->Trust(alice, *refused);
    stores.Reopen();
    EXPECT_FALSE(stores.Trust->LastRefused(alice));
    EXPECT_EQ(stores.Trust->Pinned("MAIL.example.com", 110), std::vector<QByteArray>{"abc"});
    EXPECT_TRUE(stores.Trust->Pinned("mail.example.com", 995).empty());

    // Trusting another certificate there replaces the first.
    stores.Trust->Trust(alice, TCertificateView::FromDer("xyz", {}));
    EXPECT_EQ(stores.Trust->Pinned("mail.example.com", 110), std::vector<QByteArray>{"xyz"});
}

TEST(ServerTrust, CertificateFileIsReadableByTheUserOnly) {
    TStores stores;
    stores.Trust->RecordRefused(Account("a", 1, "b"), TCertificateView::FromDer("abc", "x"));
    EXPECT_EQ(stores.CertMode(), 0600u);
    // Also when something widened it in between.
    ::chmod(stores.CertFile().toLocal8Bit().constData(), 0644);
    stores.Trust->Trust(Account("a", 1, "b"), TCertificateView::FromDer("abc", "x"));
    EXPECT_EQ(stores.CertMode(), 0600u);
}

TEST(ServerTrust, DamagedEntriesReadAsNothing) {
    platform::TPrefStoreDouble prefs;
    auto certs = std::make_unique<platform::TPrefStoreDouble>();
    certs->Put("Pinned", "mail.example.com:110", "not base64 !!");
    certs->Put("Refused", "mail.example.com:110:alice", "@@@");
    prefs.Put("Security", "mail.example.com:110:alice", "sometimes");
    TServerTrust trust(prefs, std::move(certs));
    const TAccount alice = Account("mail.example.com", 110, "alice");
    EXPECT_TRUE(trust.Pinned("mail.example.com", 110).empty());
    EXPECT_FALSE(trust.LastRefused(alice));
    EXPECT_EQ(trust.Security(alice), TSecurity::Auto);
}

} // namespace
