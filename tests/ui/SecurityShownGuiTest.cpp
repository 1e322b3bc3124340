// What the windows say about the protection of a login: the clear-login marker of the status
// window, the account dialog's warning and "Zapomenout server...", and a certificate whose texts
// try to pass for something else.
#include "engine/Engine.h"
#include "engine/ServerTrust.h"
#include "engine/Settings.h"
#include "platform/DialogsDouble.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"
#include "ui/ConfigDlg.h"
#include "ui/ResultDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

using platform::DialogsDouble;
using platform::MsgButtons;
using platform::MsgResult;
using testsupport::TFakeTransport;

namespace {

// Puts a login history or a refused certificate into a TServerTrust, opens the real status window
// or account dialog on it, and reads what the widgets tell the user. The history comes either from
// a mailbox check against a scripted POP3 server or from calls made straight on the trust object.
// The fixture supplies that object with in-memory preference stores and a dialog double whose
// answers must be queued before the click that asks the question.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "SecurityShownGuiTest", testsupport::TQtDesktop::Offscreen);

// Searches all descendants by object name. A miss is recorded as a failure but does not stop the
// test, and the caller gets null.
template <class T>
T* Find(const QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << "no control " << name;
    return child;
}

engine::TAccount Account(const char* server, const char* user) {
    engine::TAccount a;
    // Zeroes the whole struct first, so each field not set below, the security choice included,
    // starts from zero.
    std::memset(&a, 0, sizeof a);
    engine::SetFieldText(a.Server, server);
    engine::SetFieldText(a.UserName, user);
    engine::SetFieldText(a.Password, "heslo");
    a.Port = 110;
    a.Interval = 10;
    a.Active = 1;
    return a;
}

// A self-signed certificate (DER) whose common name is `commonName` (UTF-8).
QByteArray CertificateNamed(const std::string& commonName) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    // The version field counts from zero: 2 means X.509 v3.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    // Valid from now for 86400 * 365 = 31,536,000 seconds, one year.
    X509_gmtime_adj(X509_getm_notAfter(x509), 86400L * 365);
    X509_set_pubkey(x509, key);
    // The name still belongs to the certificate: adding an entry changes the subject in place, and
    // it must not be freed here.
    X509_NAME* name = X509_get_subject_name(x509);
    // Set as it stands, past the 64 characters a well-behaved issuer keeps to.
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(commonName.data()), int(commonName.size()), -1, 0);
    // Copies the name, so it has to follow the entry added above. Issuer equal to subject is what
    // makes the certificate self-issued.
    X509_set_issuer_name(x509, name);
    // The signature covers all the fields set before it, so signing comes last.
    X509_sign(x509, key, EVP_sha256());
    // The first call, with no buffer, only returns the length. The second writes the bytes and
    // moves the pointer it is given, hence the separate variable.
    QByteArray der(i2d_X509(x509, nullptr), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x509, &out);
    X509_free(x509);
    // The certificate holds its own reference to the key, so this one has to be released as well.
    EVP_PKEY_free(key);
    return der;
}

// The first SHA-256 fingerprint written in the text (line breaks inside it ignored).
QString FirstFingerprint(const QString& text) {
    // Thirty-one pairs with a colon and one without make the 32 bytes of a SHA-256 digest. The
    // lookbehind refuses to start inside a longer run of hex digits and colons. Without a match
    // the function returns an empty string.
    static const QRegularExpression pattern(QStringLiteral("(?<![0-9A-F:])([0-9A-F]{2}:\\n?){31}[0-9A-F]{2}"));
    return pattern.match(text).captured(0).remove(u'\n');
}

// Settings are global, so they are reset before and after each test. The destructor body runs
// while the members are still alive, which lets it check that no unplanned dialog appeared and no
// queued answer was left over. The message with front() is evaluated only when the check fails,
// that is, when the list has an entry.
class SecurityShown : public ::testing::Test {
protected:
    SecurityShown() { engine::Settings = engine::TSettings{}; }
    ~SecurityShown() override {
        engine::Settings = engine::TSettings{};
        EXPECT_TRUE(Dialogs.unexpected.empty()) << Dialogs.unexpected.front();
        EXPECT_EQ(Dialogs.PendingAnswers(), 0u);
    }

    DialogsDouble Dialogs;
    // Members are built in the order of declaration: Dialogs has to exist before Scope installs
    // it, and Prefs before Trust receives it.
    platform::ScopedDialogs Scope{Dialogs};
    platform::TPrefStoreDouble Prefs;
    engine::TServerTrust Trust{Prefs, std::make_unique<platform::TPrefStoreDouble>()};
};

} // namespace

TEST_F(SecurityShown, TheStatusWindowMarksAnAccountWhosePasswordWentInTheClear) {
    TFakeTransport fake;
    auto emptyListing = [&] {
        // Both listings answer with a lone dot, meaning no entries, to agree with the STAT count
        // of 0 before them.
        fake.ExpectClient("UIDL\r\n").Server("+OK\r\n.\r\n").ExpectClient("LIST\r\n").Server("+OK\r\n.\r\n").Quit();
    };
    fake.Greeting().Login("jana", "heslo").Stat(0).Last(0);
    emptyListing();
    // The second session offers STLS and switches to TLS before the password. Capabilities are
    // asked for again afterwards, since those read before the switch do not count any more.
    fake.Greeting().ExpectClient("CAPA\r\n").Server("+OK\r\nSTLS\r\n.\r\n").ExpectClient("STLS\r\n").Server("+OK\r\n")
        .StartTls().Capa().UserPass("petr", "heslo").Stat(0).Last(0);
    emptyListing();
    engine::TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
    engine.SetServerTrust(&Trust);
    // The order has to match the script: the first session expects jana, the second petr.
    engine.FAccounts = {Account("pop.clear.cz", "jana"), Account("pop.tls.cz", "petr")};
    engine.CheckMailboxes();

    ui::TwndDrelvan_Result window(engine);
    window.FillTree();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* tree = window.ResultTree();
    // An account without messages still gets a row of its own, and that row carries the marker.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(1), QStringLiteral("(nešifrováno) Žádné nové zprávy."));
    // The marker comes first: the column's default width shows it.
    EXPECT_GE(tree->header()->sectionSize(1),
              tree->fontMetrics().horizontalAdvance(QStringLiteral("(nešifrováno)")));
    EXPECT_EQ(tree->topLevelItem(1)->text(1), QStringLiteral("Žádné nové zprávy."));

    // The user points at the marker and reads why.
    const QRect row = tree->visualItemRect(tree->topLevelItem(0));
    // The middle of column 1 in the account's row, in the viewport coordinates that the mouse
    // events below use.
    const QPoint marker(tree->header()->sectionViewportPosition(1) + tree->header()->sectionSize(1) / 2,
                        row.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, marker);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // Two moves, the first 5 pixels to the left, so that the second is a real movement. The
    // tooltip comes only after a delay, hence the wait.
    QTest::mouseMove(tree->viewport(), marker - QPoint(5, 0));
    QTest::mouseMove(tree->viewport(), marker);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("Heslo k této schránce šlo při posledním přihlášení "
                                                           "po síti nešifrované")))
        << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("STARTTLS (vyžadovat)")));
    // The tooltip belongs to the whole application and would otherwise stay up for the next test.
    QToolTip::hideText();
}

TEST_F(SecurityShown, TheAccountDialogWarnsOfAClearLoginAndForgetsAServerOnlyWhenConfirmed) {
    const engine::TAccount account = Account("pop.example.cz", "jana");
    Trust.RecordLogin(account, true);
    // Learnt through petr, yet expected below for jana's account: the memory of TLS belongs to the
    // server, not to the user. With the login recorded above, the dialog has both a warning to
    // show and something to forget.
    Trust.RememberTls(Account("pop.example.cz", "petr"));

    ui::TwndDrelvan_Config dlg(nullptr, &Trust);
    dlg.LoadAccount(account);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(Find<QComboBox>(dlg, "cbSecurity")->currentText(), QStringLiteral("Automaticky"));
    EXPECT_FALSE(Find<QLabel>(dlg, "lPlainText")->isHidden()) << "Automaticky sent the password in the clear";

    auto* forget = Find<QPushButton>(dlg, "bForget");
    ASSERT_FALSE(forget->isHidden());
    // Declining comes first, to show that the click alone forgets nothing; the same button is then
    // confirmed.
    Dialogs.AnswerMessage(MsgResult::No);
    QTest::mouseClick(forget, Qt::LeftButton);
    EXPECT_TRUE(Trust.TlsSeen(account));
    Dialogs.AnswerMessage(MsgResult::Yes);
    QTest::mouseClick(forget, Qt::LeftButton);
    ASSERT_EQ(Dialogs.calls.size(), 2u);
    EXPECT_EQ(Dialogs.calls[1].buttons, MsgButtons::YesNoDefaultNo);
    EXPECT_TRUE(Dialogs.calls[1].text.contains(QStringLiteral("pop.example.cz (port 110)")));
    EXPECT_FALSE(Trust.TlsSeen(account));
    // With the server forgotten, nothing is left for the button to do, so it goes away.
    EXPECT_TRUE(forget->isHidden());

    // Nothing learnt, nothing sent in the clear: neither shows.
    ui::TwndDrelvan_Config fresh(nullptr, &Trust);
    fresh.LoadAccount(Account("pop.other.cz", "jana"));
    fresh.show();
    EXPECT_TRUE(Find<QLabel>(fresh, "lPlainText")->isHidden());
    EXPECT_TRUE(Find<QPushButton>(fresh, "bForget")->isHidden());
}

TEST_F(SecurityShown, ACertificateNameCannotPutAFingerprintOfItsOwnFirst) {
    const QString fake = QStringLiteral("11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:"
                                        "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00");
    // The name imitates the dialog's own layout: a host, a line break, a fingerprint heading and a
    // false value of 32 pairs. U+202E reverses the direction of the text after it, so "zc.liam"
    // would be read as "mail.cz".
    const QString hostile = QStringLiteral("mail.cz\nOtisk SHA-256:\n") + fake + QStringLiteral("\n\u202Ezc.liam");
    const QByteArray der = CertificateNamed(hostile.toStdString());
    const engine::TAccount account = Account("mail.cz", "jana");
    // Recorded before the dialog loads the account, because the certificate group is filled from
    // this record.
    Trust.RecordRefused(account, engine::TCertificateView::FromDer(der, QStringLiteral("certifikát je podepsaný sám sebou")));
    const QString real = engine::CertificateFingerprint(der);

    ui::TwndDrelvan_Config dlg(nullptr, &Trust);
    dlg.LoadAccount(account);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const auto* group = Find<QGroupBox>(dlg, "gbCertificate");
    ASSERT_FALSE(group->isHidden());

    const QString subject = Find<QLabel>(dlg, "lCertSubject")->text();
    // Each line break turns into one visible U+FFFD. The false fingerprint stays readable, but
    // inside the name and not on a line of its own.
    EXPECT_TRUE(subject.startsWith(QStringLiteral("mail.cz\uFFFDOtisk SHA-256:\uFFFD") + fake)) << subject.toStdString();
    EXPECT_FALSE(subject.contains(u'\n'));
    EXPECT_FALSE(subject.contains(QChar(0x202E)));

    // The labels as the eye meets them, top to bottom, left to right.
    QList<QLabel*> labels = group->findChildren<QLabel*>();
    labels.erase(std::remove_if(labels.begin(), labels.end(), [](QLabel* l) { return !l->isVisible(); }), labels.end());
    std::sort(labels.begin(), labels.end(), [group](QLabel* a, QLabel* b) {
        const QPoint pa = a->mapTo(group, QPoint()), pb = b->mapTo(group, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    // Joins the visible labels by their position on screen, not by the order in which they were
    // created. Positions are mapped to the given widget because labels may have different parents.
    // The space after each text keeps the end of one label from running into a fingerprint in the
    // next.
    const auto readingOrder = [](const QWidget* window) {
        QList<QLabel*> labels = window->findChildren<QLabel*>();
        labels.erase(std::remove_if(labels.begin(), labels.end(), [](QLabel* l) { return !l->isVisible(); }),
                     labels.end());
        std::sort(labels.begin(), labels.end(), [window](QLabel* a, QLabel* b) {
            const QPoint pa = a->mapTo(window, QPoint()), pb = b->mapTo(window, QPoint());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        QString shown;
        for (const QLabel* label : labels) shown += label->text() + u' ';
        return shown;
    };
    const QString shown = readingOrder(group);
    // The false value is in this text too, inside the subject, so finding the real one first
    // proves that it stands before the name.
    EXPECT_EQ(FirstFingerprint(shown), real) << shown.toStdString();
    EXPECT_FALSE(Find<QLabel>(dlg, "lCertSubjectWarning")->isHidden()) << "the name is marked";

    // The question before trusting it puts the real one first too, and marks the name.
    QString asked;
    // Has to be set up before the click: the click does not return until the modal question
    // closes, and the callback closes it with Escape.
    testsupport::WhenModalShows([&](QWidget* question) {
        asked = readingOrder(question);
        EXPECT_NE(question->findChild<QLabel*>(QStringLiteral("lSubjectWarning")), nullptr);
        QTest::keyClick(question, Qt::Key_Escape);
    });
    QTest::mouseClick(Find<QPushButton>(dlg, "bTrust"), Qt::LeftButton);
    EXPECT_EQ(FirstFingerprint(asked), real) << asked.toStdString();
    EXPECT_FALSE(asked.contains(QChar(0x202E)));
    // Escape counts as a refusal: opening the question must not pin the certificate.
    EXPECT_TRUE(Trust.Pinned(account).empty());
}
