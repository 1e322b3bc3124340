// What a check pass tells the user about the protection of each account: the error text with
// the server's own words, and the protection, fingerprint and reason of `--check --json`.
#include "engine/CheckCli.h"
#include "engine/Engine.h"
#include "engine/ServerOps.h"
#include "engine/Settings.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <utility>

using namespace engine;
using platform::TCertificateProblem;
using testsupport::TFakeTransport;

namespace {

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QCoreApplication>("test_SessionErrorTest");

const std::string CapaWithStls = "+OK\r\nSTLS\r\nUSER\r\n.\r\n";

// The check pass asks STAT and LAST only, as under the count rule.
struct TCountRuleScope {
    bool Before = std::exchange(Settings.ReportCountChanges, true);
    ~TCountRuleScope() { Settings.ReportCountChanges = Before; }
};

TAccount Account(const char* user, const char* password) {
    TAccount a{};
    SetFieldText(a.Server, "pop.example.cz");
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, password);
    a.Active = 1;
    return a;
}

bool ValidUtf8(const std::string& text) {
    return QString::fromUtf8(text).toUtf8().toStdString() == text;
}

TEST(SessionError, CheckPassNamesWhatFailedInTheAccountAndTheJson) {
    TFakeTransport fake;
    // 1: STLS, then the login over TLS.
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
        .StartTls().Capa().UserPass("jana", "pw1").Stat(0).Last(0);
    fake.ExpectClient("UIDL\r\n").Server("+OK\r\n.\r\n").ExpectClient("LIST\r\n").Server("+OK\r\n.\r\n").Quit();
    // 2: the password refused with words that echo it, carry control characters and go on.
    const std::string words = "[AUTH] Bad password pw2-\xC5\xBEluv\x01\x1b[31m " + std::string(300, 'x');
    // The password goes out as UTF-8; the server takes no second USER for its windows-1250 form.
    fake.Greeting().Capa().ExpectClient("USER petr\r\n").Server("+OK\r\n").ExpectClient("PASS pw2-\xC5\xBEluv\r\n")
        .Server("-ERR " + words + "\r\n").ExpectClient("USER petr\r\n").Server("-ERR one try\r\n");
    // 3: a certificate refused for every reason there is; the fingerprint must still fit.
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
        .FailStartTls({TCertificateProblem::SelfSigned, TCertificateProblem::Untrusted, TCertificateProblem::Expired,
                       TCertificateProblem::NotYetValid, TCertificateProblem::NameMismatch},
                      "abc");
    // 4: STLS refused.
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n")
        .Server("-ERR TLS not available\r\n");
    TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
    engine.FAccounts = {Account("jana", "pw1"), Account("petr", "pw2-\x9Eluv"), Account("eva", "pw3"),
                        Account("ota", "pw4")};

    engine.CheckMailboxes();

    EXPECT_EQ(FieldText(engine.FAccounts[0].ErrorText), "");
    const std::string pass = FieldText(engine.FAccounts[1].ErrorText);
    EXPECT_EQ(pass.rfind("Server odmítl přihlášení. Server: [AUTH] Bad password ****[31m xxx", 0), 0u) << pass;
    EXPECT_EQ(pass.find("pw2"), std::string::npos);
    EXPECT_LT(pass.size(), MaxFieldText);
    EXPECT_TRUE(pass.ends_with("x...")) << pass;
    const std::string certificate = FieldText(engine.FAccounts[2].ErrorText);
    const std::string fingerprint =
        "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
    EXPECT_EQ(certificate.rfind("Certifikát serveru byl odmítnut: certifikát je podepsaný sám sebou; ", 0), 0u);
    EXPECT_TRUE(certificate.ends_with("... Otisk SHA-256: " + fingerprint)) << certificate;
    EXPECT_LE(certificate.size(), MaxFieldText);
    EXPECT_TRUE(ValidUtf8(certificate));
    EXPECT_EQ(FieldText(engine.FAccounts[3].ErrorText),
              "Server odmítl šifrované spojení (STLS); heslo nebylo odesláno. Server: TLS not available");

    const nlohmann::json accounts = nlohmann::json::parse(FormatCheckJson(engine))["accounts"];
    EXPECT_EQ(accounts[0]["protection"], "stls");
    EXPECT_EQ(accounts[1]["protection"], "none");
    EXPECT_EQ(accounts[2]["fingerprint"], fingerprint);
    EXPECT_EQ(accounts[2]["reason"],
              "certifikát je podepsaný sám sebou; vydavatel certifikátu není důvěryhodný; platnost certifikátu "
              "vypršela; certifikát ještě neplatí; certifikát je vystaven na jiné jméno serveru");
    EXPECT_FALSE(accounts[0].contains("fingerprint"));
}

// A server (or someone in between) that echoes the password with control characters inside
// it must not get it shown once they are taken out.
TEST(SessionError, ThePasswordIsMaskedAfterControlCharactersAreRemoved) {
    const struct {
        const char* Name;
        std::string Password;
        std::string Reply;
        std::string Shown;
    } cases[] = {
        {"as sent", "tajne", "bad tajne", "bad ****"},
        {"a control inside the echo", "tajne", "bad ta\x01jn\x1b" "e", "bad ****"},
        {"twice, DEL between", "tajne", "tajne/taj\x7Fne", "****/****"},
        {"a control inside the password itself", "ta\tjne", "bad tajne", "bad ****"},
        {"in capitals", "tajne", "bad TAJNE", "bad ****"},
        {"Czech letters in other case", "Sn\xC4\x9B\xC5\xBE" "enka", "bad SN\xC4\x9A\xC5\xBD" "ENKA", "bad ****"},
        {"a C1 control inside the echo", "tajne", "bad ta\xC2\x85jne", "bad ****"},
        {"echoed in windows-1250", "Sn\xC4\x9B\xC5\xBE" "enka", "bad Sn\xEC\x9E" "enka", "bad ****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        pop3::TVopPOP pop;
        pop.UserPasswd = c.Password;
        pop.LoginFailure = pop3::TLoginFailure::PassRefused;
        pop.LastReply = c.Reply;
        EXPECT_EQ(SessionErrorText(pop), "Server odmítl přihlášení. Server: " + c.Shown);
    }
}

// "+OK" that names no count is no empty mailbox: the account fails with its own text.
TEST(StatCount, AnAnswerWithoutACountIsAnErrorAndAHugeCountIsHeldAtTheTop) {
    const struct {
        const char* Name;
        std::string Reply;
        bool Error;
        std::uint16_t Count;
        bool More;
    } cases[] = {
        {"plain +OK", "+OK\r\n", true, 0, false},
        {"words", "+OK maildrop locked\r\n", true, 0, false},
        {"a negative count", "+OK -2 100\r\n", true, 0, false},
        {"64 KiB of digits", "+OK " + std::string(64 * 1024, '7') + "\r\n", true, 0, false},
        {"a count", "+OK 3 300\r\n", false, 3, false},
        {"more than 65 535", "+OK 70000 123456789\r\n", false, 65535, true},
    };
    const TCountRuleScope countRule;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeTransport fake;
        fake.Greeting().Login("jana", "pw").ExpectClient("STAT\r\n").Server(c.Reply);
        if (!c.Error) fake.Last(0).Quit();
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        engine.FAccounts = {Account("jana", "pw")};
        engine.CheckMailboxes();
        const TAccount& a = engine.FAccounts[0];
        EXPECT_EQ(bool(a.Error), c.Error);
        if (c.Error) {
            EXPECT_EQ(FieldText(a.ErrorText).rfind("Server v odpovědi na STAT neuvedl platný počet zpráv.", 0), 0u)
                << FieldText(a.ErrorText);
            EXPECT_EQ(CheckExitCode(engine.FAccounts), CheckExitFailed);
        } else {
            EXPECT_EQ(a.MsgCount, c.Count);
            EXPECT_EQ(engine.SessionNotes()[0].MoreMessages, c.More);
        }
    }
}

// `--check` names a clear login of any session of its run, not only the last one's.
TEST(CheckReport, AClearLoginOfTheCheckStaysReportedAfterAProtectedHeaderLoad) {
    const TCountRuleScope countRule;
    TFakeTransport fake;
    fake.Greeting().Login("jana", "pw").Stat(0).Last(0).Quit(); // the check: no TLS offered
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
        .StartTls().Capa().UserPass("jana", "pw").Stat(0).Last(0).Quit(); // the load: over TLS
    TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
    engine.FAccounts = {Account("jana", "pw")};
    engine.cmCheck();
    engine.LoadHeaders();
    EXPECT_EQ(engine.SessionNotes()[0].Protection, "stls");
    EXPECT_NE(FormatCheckText(engine).find("\tcleartext\n"), std::string::npos) << FormatCheckText(engine);
    const nlohmann::json account = nlohmann::json::parse(FormatCheckJson(engine))["accounts"][0];
    EXPECT_EQ(account["cleartext"], true);
    EXPECT_EQ(account["protection"], "stls");
}

// A server that answers in windows-1250 reads as Czech, and the program's own words stay whole.
TEST(SessionError, AWindows1250RefusalReadsAsCzech) {
    pop3::TVopPOP pop;
    pop.UserPasswd = "tajne";
    pop.LoginFailure = pop3::TLoginFailure::PassRefused;
    pop.LastReply = "[AUTH] P\xF8ihl\xE1\x9A" "en\xED se nezda\xF8ilo";
    EXPECT_EQ(SessionErrorText(pop), "Server odmítl přihlášení. Server: [AUTH] Přihlášení se nezdařilo");
    pop.LastReply = "[AUTH] P\xC5\x99ihl\xC3\xA1\xC5\xA1" "en\xC3\xAD se nezda\xC5\x99ilo";
    EXPECT_EQ(SessionErrorText(pop), "Server odmítl přihlášení. Server: [AUTH] Přihlášení se nezdařilo");
}

} // namespace
