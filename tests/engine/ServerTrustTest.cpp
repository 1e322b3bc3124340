/*
 * Exercises the store that remembers, for each mail server, the chosen protection, whether TLS was
 * seen, and which certificates were refused or pinned. Most tests run on real files in a temporary
 * folder: they write through TServerTrust, reopen the stores and read back, so a value passes only
 * if it reached the disk. Tests that count writes or plant damaged entries use store doubles
 * instead. Host and port name a server, and the choice, the refused certificate and the clear
 * login depend on the user name as well. One test also drives OpenSession over a scripted
 * transport, from a refused certificate to a pinned one.
 */
#include "engine/ServerTrust.h"

#include "engine/ServerOps.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/FakeTransport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace engine;

namespace {

// The braces zero every field first, so the password stays empty, which is why a scripted login
// here expects UserPass("jana", ""). A port of 0 is stored as it is and counts as 110 once a key
// is made from it.
TAccount Account(std::string_view server, std::uint16_t port, std::string_view user) {
    TAccount a{};
    SetFieldText(a.Server, server);
    SetFieldText(a.UserName, user);
    a.Port = port;
    return a;
}

// Stores as the program opens them, in a temporary folder; reopened to read what lasted.
struct TStores {
    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // stores open files in it, and go only after they are closed.
    QTemporaryDir Dir;
    QString PrefFile() const { return Dir.filePath("5.x.conf"); }
    QString CertFile() const { return Dir.filePath("certificates.conf"); }
    unsigned CertMode() const {
        struct stat st {};
        // The mask drops the file type bits. A file that cannot be read gives 0, which can never
        // equal the expected 0600.
        return ::stat(CertFile().toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 0777u : 0u;
    }
    std::unique_ptr<platform::TSettingsPrefStore> Prefs = std::make_unique<platform::TSettingsPrefStore>(PrefFile());
    std::unique_ptr<TServerTrust> Trust = Open();

    // The preference store stays owned by this struct and is only lent, while the certificate
    // store is handed over and goes with the TServerTrust.
    std::unique_ptr<TServerTrust> Open() {
        return std::make_unique<TServerTrust>(*Prefs, std::make_unique<platform::TSettingsPrefStore>(CertFile(), true));
    }
    void Reopen() {
        // Trust was opened on *Prefs, so it has to go before the next line destroys that object.
        // This also lets go of the certificate file before it is opened a second time.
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
    // Blanks and capitals are put into the host on purpose: the lookup after reopening uses the
    // plain lower-case name and must still find this entry.
    const TAccount alice = Account(" Mail.Example.COM ", 110, "alice");
    EXPECT_EQ(stores.Trust->Security(alice), TSecurity::Auto);

    // User names are told apart by case and may hold anything a key must not.
    const TAccount odd = Account("mail.example.com", 110, "Alice/x=y;[z] %\xe8");
    stores.Trust->SetSecurity(alice, TSecurity::StartTls);
    stores.Trust->SetSecurity(odd, TSecurity::None);
    // Port 0 is written here and 110 is asked for below, so both must lead to the same entry.
    stores.Trust->SetSecurity(Account("mail.example.com", 0, "bob"), TSecurity::ImplicitTls);
    stores.Reopen();

    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 110, "alice")), TSecurity::StartTls);
    EXPECT_EQ(stores.Trust->Security(odd), TSecurity::None);
    // The host ignores case but the user name does not: "alice" has StartTls, yet "Alice" was
    // never set and falls back to Auto.
    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 110, "Alice")), TSecurity::Auto);
    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 110, "bob")), TSecurity::ImplicitTls);
    EXPECT_EQ(stores.Trust->Security(Account("mail.example.com", 995, "alice")), TSecurity::Auto);
    EXPECT_EQ(stores.Trust->Security(Account("other.example.com", 110, "alice")), TSecurity::Auto);
}

TEST(ServerTrust, TlsSeenIsKeptPerHostAndPort) {
    TStores stores;
    EXPECT_FALSE(stores.Trust->TlsSeen("mail.example.com", 110));
    // jana leaves the mark and petr is asked about below, since the mark belongs to the host and
    // port and not to the login.
    stores.Trust->RememberTls(Account("Mail.Example.com", 110, "jana"));
    stores.Reopen();
    EXPECT_TRUE(stores.Trust->TlsSeen("mail.example.COM", 110));
    EXPECT_FALSE(stores.Trust->TlsSeen("mail.example.com", 111));
    EXPECT_TRUE(stores.Trust->TlsSeen(Account("mail.example.com", 110, "petr"))) << "whoever logs in there";
    EXPECT_FALSE(stores.Trust->TlsSeen("mail2.example.com", 110));
}

TEST(ServerTrust, RefusedCertificateIsShownUntilTrustedThenPinnedForHostAndPort) {
    TStores stores;
    const TAccount alice = Account("mail.example.com", 110, "alice");
    EXPECT_FALSE(stores.Trust->LastRefused(alice));

    // The bytes need not be a real certificate, as the fingerprint is simply the SHA-256 of what
    // is passed in. The expected value is the well-known digest of "abc".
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
    // A refusal is kept for the account that met it, so bob on the same server has none.
    EXPECT_FALSE(stores.Trust->LastRefused(Account("mail.example.com", 110, "bob")));

    // Trusting does two things at once: the refused record of the account disappears, and its
    // bytes become the pin for the host and port, whoever logs in.
    stores.Trust->Trust(alice, *refused);
    stores.Reopen();
    EXPECT_FALSE(stores.Trust->LastRefused(alice));
    EXPECT_EQ(stores.Trust->Pinned("MAIL.example.com", 110), std::vector<QByteArray>{"abc"});
    EXPECT_TRUE(stores.Trust->Pinned("mail.example.com", 995).empty());

    // Trusting another certificate there replaces the first.
    stores.Trust->Trust(alice, TCertificateView::FromDer("xyz", {}));
    // The whole list is compared, so "abc" left beside "xyz" would fail here.
    EXPECT_EQ(stores.Trust->Pinned("mail.example.com", 110), std::vector<QByteArray>{"xyz"});
}

TEST(ServerTrust, CertificateFileIsReadableByTheUserOnly) {
    TStores stores;
    stores.Trust->RecordRefused(Account("a", 1, "b"), TCertificateView::FromDer("abc", "x"));
    EXPECT_EQ(stores.CertMode(), 0600u);
    // Also when something widened it in between.
    ::chmod(stores.CertFile().toLocal8Bit().constData(), 0644);
    // The mode has to be put right on every write and not just when the file is created: this
    // write must bring 0644 back to 0600.
    stores.Trust->Trust(Account("a", 1, "b"), TCertificateView::FromDer("abc", "x"));
    EXPECT_EQ(stores.CertMode(), 0600u);
}

// Windows-1250 bytes of the hosts below.
const std::string kPostaA = "po\x9At\xE1.cz"; // poštá.cz
// Differs from the name above in one accented letter only. A key that dropped or replaced such
// letters would give two servers one pin.
const std::string kPostaE = "po\x9At\xE9.cz"; // pošté.cz

// The key is the trimmed, lower-case host without its final dot, in its ASCII (Punycode) form,
// then a colon and the port. Five spellings of one Czech name must end in the same key, or a pin
// made under one would be missed under another.
TEST(ServerTrust, OneKeyPerServerHoweverItWasTyped) {
    const struct {
        const char* Name;
        std::string Server;
        std::uint16_t Port;
        QString Key;
    } cases[] = {
        {"ASCII keeps the key it always had", " Mail.Example.COM ", 0, "mail.example.com:110"},
        {"an address", "10.0.0.1", 995, "10.0.0.1:995"},
        {"the fully qualified form", "mail.example.com.", 0, "mail.example.com:110"},
        {"an international name with its dot", kPostaA + ".", 110, "xn--pot-gla25d.cz:110"},
        {"odd ASCII is escaped as before", "mail_x.cz", 110, "mail_x.cz:110"},
        {"windows-1250 as typed", kPostaA, 110, "xn--pot-gla25d.cz:110"},
        {"the same name in UTF-8", "po\xC5\xA1t\xC3\xA1.cz", 110, "xn--pot-gla25d.cz:110"},
        {"the same name in capitals", "PO\x8AT\xC1.CZ", 110, "xn--pot-gla25d.cz:110"},
        {"the same name in its ASCII form", "XN--POT-GLA25D.cz", 110, "xn--pot-gla25d.cz:110"},
        {"another name", kPostaE, 110, "xn--pot-dma21d.cz:110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ServerKey(Account(c.Server, c.Port, "jana")), c.Key);
    }
}

// Each control, separator or direction character becomes one U+FFFD, so CR LF gives two. Without
// this a certificate text could start a line of its own that looks like the dialog's fingerprint.
// The limit counts the text alone: with one character too many, MaxCertificateText characters stay
// and the ellipsis is added after them.
TEST(ServerTrust, CertificateTextsStayOnOneLineInTheirOrderAndShort) {
    const QString fffd(QChar::ReplacementCharacter);
    const struct {
        const char* Name;
        QString Text;
        QString Shown;
    } cases[] = {
        {"plain", QStringLiteral("Pošta s.r.o."), QStringLiteral("Pošta s.r.o.")},
        {"line breaks", QStringLiteral("mail.cz\nOtisk SHA-256:\r\n11:22"),
         "mail.cz" + fffd + "Otisk SHA-256:" + fffd + fffd + "11:22"},
        {"DEL and C1", QStringLiteral("a\x7F" "b\u0085c\u009Bd"), "a" + fffd + "b" + fffd + "c" + fffd + "d"},
        {"bidi controls", QStringLiteral("\u202Emoc.liam\u202C \u2066x\u2069"), fffd + "moc.liam" + fffd + " " + fffd + "x" + fffd},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), "a" + fffd + "b" + fffd + "c"},
        {"at the limit", QString(MaxCertificateText, u'x'), QString(MaxCertificateText, u'x')},
        {"beyond it", QString(MaxCertificateText + 1, u'x'), QString(MaxCertificateText, u'x') + u'…'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ShownCertificateText(c.Text), c.Shown);
    }
}

TEST(ServerTrust, ANameWithLettersOutsideAsciiFindsItsPinAndHasItsOwnTlsSeen) {
    TStores stores;
    const TAccount posta = Account(kPostaA, 110, "jana");
    testsupport::TFakeTransport fake;
    // First visit: the server agrees to STLS, then the handshake fails on a self-signed
    // certificate. No login step follows, because none may be sent.
    fake.Greeting().ExpectClient("CAPA\r\n").Server("+OK\r\nSTLS\r\n.\r\n").ExpectClient("STLS\r\n").Server("+OK\r\n")
        .FailStartTls({platform::TCertificateProblem::SelfSigned}, "DER");
    fake.Greeting().ExpectClient("CAPA\r\n").Server("+OK\r\nSTLS\r\n.\r\n").ExpectClient("STLS\r\n").Server("+OK\r\n")
        .StartTls().Capa().UserPass("jana", "").Quit();
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;
    ASSERT_EQ(OpenSession(pop, posta, stores.Trust.get(), note), TOpenResult::LoginRefused);

    // Reopened before and after the trust, so the international name must find its record in the
    // files both times.
    stores.Reopen();
    const auto refused = stores.Trust->LastRefused(posta);
    ASSERT_TRUE(refused);
    stores.Trust->Trust(posta, *refused);
    stores.Reopen();
    ASSERT_EQ(OpenSession(pop, posta, stores.Trust.get(), note), TOpenResult::Opened) << note.ErrorText;
    pop.Quit();
    ASSERT_EQ(fake.Opens().size(), 2u);
    // Entry 0 is the refused visit and entry 1 the one after trusting. The pin must be in the open
    // request, so that the transport has it when the handshake comes.
    EXPECT_EQ(fake.Opens()[1].PinnedCertificates, std::vector<std::string>{"DER"});

    EXPECT_TRUE(stores.Trust->TlsSeen(posta));
    EXPECT_FALSE(stores.Trust->TlsSeen(Account(kPostaE, 110, "jana")));
    EXPECT_TRUE(stores.Trust->Pinned(Account(kPostaE, 110, "jana")).empty());
}

TEST(ServerTrust, ForgettingAServerForgetsTlsSeenAndItsPinButNotTheChoice) {
    TStores stores;
    const TAccount alice = Account("mail.example.com", 110, "alice");
    stores.Trust->SetSecurity(alice, TSecurity::StartTls);
    stores.Trust->RememberTls(alice);
    stores.Trust->Trust(alice, TCertificateView::FromDer("abc", {}));
    stores.Trust->ForgetServer(alice);
    stores.Reopen();
    EXPECT_FALSE(stores.Trust->TlsSeen(alice));
    EXPECT_TRUE(stores.Trust->Pinned(alice).empty());
    // The protection was chosen by the user, whereas the mark and the pin were learned from the
    // server. Only what was learned is dropped.
    EXPECT_EQ(stores.Trust->Security(alice), TSecurity::StartTls);
    stores.Trust->RememberTls(alice);
    EXPECT_TRUE(stores.Trust->TlsSeen(alice)) << "seen again once it speaks TLS again";
}

TEST(ServerTrust, ClearLoginIsKeptPerAccountAndWrittenOnlyWhenItChanges) {
    platform::TPrefStoreDouble prefs;
    TServerTrust trust(prefs, std::make_unique<platform::TPrefStoreDouble>());
    const TAccount alice = Account("mail.example.com", 110, "alice");
    EXPECT_FALSE(trust.ClearLogin(alice));
    trust.RecordLogin(alice, false);
    // A missing record already reads as false, so recording false for a new account needs no
    // write. Of the two equal calls below, only the first writes.
    EXPECT_TRUE(prefs.Writes.empty());
    trust.RecordLogin(alice, true);
    trust.RecordLogin(alice, true);
    EXPECT_EQ(prefs.Writes.size(), 1u);
    EXPECT_TRUE(trust.ClearLogin(alice));
    EXPECT_FALSE(trust.ClearLogin(Account("mail.example.com", 110, "bob")));
    trust.RecordLogin(alice, false);
    EXPECT_FALSE(trust.ClearLogin(alice));
}

TEST(ServerTrust, DamagedEntriesReadAsNothing) {
    platform::TPrefStoreDouble prefs;
    auto certs = std::make_unique<platform::TPrefStoreDouble>();
    // These keys are spelled out by hand and must follow any change in how keys are built.
    // Otherwise the lookups would miss the damaged entries and the test would pass without reading
    // them.
    certs->Put("Pinned", "mail.example.com:110", "not base64 !!");
    certs->Put("Refused", "mail.example.com:110:alice", "@@@");
    prefs.Put("Security", "mail.example.com:110:alice", "sometimes");
    TServerTrust trust(prefs, std::move(certs));
    const TAccount alice = Account("mail.example.com", 110, "alice");
    EXPECT_TRUE(trust.Pinned("mail.example.com", 110).empty());
    EXPECT_FALSE(trust.LastRefused(alice));
    // An unknown word gives the same answer as no entry at all.
    EXPECT_EQ(trust.Security(alice), TSecurity::Auto);
}

} // namespace
