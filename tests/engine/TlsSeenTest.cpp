// Sessions over several visits to one server, as the engine opens them: once TLS was seen
// there, "Automaticky" never sends the user name or the password without it.
#include "engine/ServerOps.h"
#include "engine/ServerTrust.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace engine;
using platform::TCertificateProblem;
using testsupport::TFakeTransport;

namespace {

// A capability list that offers STLS. The scripts below use the plain Capa() step where the server
// must not offer it.
const std::string CapaWithStls = "+OK\r\nTOP\r\nSTLS\r\nUSER\r\n.\r\n";

// The password is a word that occurs in no command or reply here, so the tests can search the sent
// bytes for it.
TAccount Account(std::string_view server, std::uint16_t port) {
    TAccount a{};
    SetFieldText(a.Server, server);
    SetFieldText(a.UserName, "jana");
    SetFieldText(a.Password, "tajne");
    a.Port = port;
    a.Active = 1;
    return a;
}

// One server visited twice. The sessions are functions because the second is added to the script
// only after the first has run; what links them is the trust store, which remembers the first
// visit.
struct TVisitsCase {
    const char* Name;
    std::uint16_t Port;
    std::function<void(TFakeTransport&)> First;  // the whole first session
    TOpenResult FirstResult;
    std::function<void(TFakeTransport&)> Second; // the whole second session
    const char* SecondError;                     // the account's error text after it
};

const char* const Withdrawn = "Server už nenabízí šifrované spojení, přestože dříve ano; heslo nebylo odesláno.";

// The first three rows reach the mark by different ways: STLS refused, certificate refused, TLS
// completed. An offer is enough, so the mark must be there even if no encrypted session ever came
// about.
const TVisitsCase VisitsCases[] = {
    {"StlsOfferedAndRefusedThenHidden", 110,
     [](TFakeTransport& f) {
         // The script ends at the refusal, since falling back to a login in the clear would send
         // the password unprotected.
         f.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n")
             .Server("-ERR TLS not available\r\n");
     },
     TOpenResult::LoginRefused, [](TFakeTransport& f) { f.Greeting().Capa(); }, Withdrawn},
    {"CertificateRefusedThenStlsHidden", 110,
     [](TFakeTransport& f) {
         f.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
             .FailStartTls({TCertificateProblem::SelfSigned}, "DER");
     },
     TOpenResult::LoginRefused, [](TFakeTransport& f) { f.Greeting().Capa(); }, Withdrawn},
    // A server that refuses CAPA lists nothing, STLS included.
    {"StlsCompletedThenCapaRefused", 110,
     [](TFakeTransport& f) {
         // After the handshake CAPA is asked again, because the STLS standard has the client
         // discard what it learned in the clear.
         f.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
             .StartTls().Capa().UserPass("jana", "tajne").Quit();
     },
     TOpenResult::Opened,
     [](TFakeTransport& f) { f.Greeting().ExpectClient("CAPA\r\n").Server("-ERR unknown command\r\n"); }, Withdrawn},
    // On the POP3S port "Automaticky" opens with TLS every time: a server that now speaks
    // plain text there fails the handshake before anything is sent.
    {"ImplicitTlsThenPlainOn995", 995, [](TFakeTransport& f) { f.Greeting().UserPass("jana", "tajne").Quit(); },
     TOpenResult::Opened, [](TFakeTransport& f) { f.RefuseOpen(EPROTO, "The TLS handshake failed"); },
     "Nelze se připojit k serveru: šifrované spojení (TLS) se nepodařilo navázat."},
};

// googletest builds a new fixture for each row, so no row sees a mark left by another. Trust is
// constructed from Prefs, which therefore has to be declared first.
class TlsSeen : public testing::TestWithParam<TVisitsCase> {
protected:
    platform::TPrefStoreDouble Prefs;
    TServerTrust Trust{Prefs, std::make_unique<platform::TPrefStoreDouble>()};
};

TEST_P(TlsSeen, NoLoginWithoutTlsOnTheNextVisit) {
    const TVisitsCase& c = GetParam();
    const TAccount account = Account("pop.example.cz", c.Port);
    TFakeTransport fake;
    c.First(fake);
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;

    EXPECT_EQ(OpenSession(pop, account, &Trust, note), c.FirstResult) << note.ErrorText;
    // Holds for the refused first visits too, not just for those that logged in.
    EXPECT_TRUE(Trust.TlsSeen(account));
    EXPECT_FALSE(note.ClearLogin);
    // The first visit may have ended opened or refused, and this one call closes both. The Quit()
    // step of the opened rows is met here.
    QuitQuietly(pop);
    // ClientBytes keeps growing over both visits. Its length now marks where the second begins, as
    // the first may rightly hold USER and PASS sent under TLS.
    const std::string before = fake.ClientBytes();

    c.Second(fake);
    // Only "not opened" is asked for, because the rows fail differently: three withhold the login,
    // while the one on 995 never connects. The exact error text tells them apart.
    EXPECT_NE(OpenSession(pop, account, &Trust, note), TOpenResult::Opened);
    EXPECT_EQ(note.ErrorText, c.SecondError);
    EXPECT_FALSE(note.ClearLogin);
    const std::string second = fake.ClientBytes().substr(before.size());
    EXPECT_EQ(second.find("USER"), std::string::npos) << second;
    EXPECT_EQ(second.find("PASS"), std::string::npos) << second;
    // Covers both visits, but only the bytes sent outside TLS.
    EXPECT_EQ(fake.ClearClientBytes().find("tajne"), std::string::npos);
    EXPECT_FALSE(Trust.ClearLogin(account));
    // TLS from the first byte depends on the port alone: 995 has it on both visits, and 110 on
    // neither, even after TLS was seen there.
    for (const platform::TTransportTarget& target : fake.Opens())
        EXPECT_EQ(target.ImplicitTls, c.Port == 995);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TlsSeen, testing::ValuesIn(VisitsCases),
                         [](const testing::TestParamInfo<TVisitsCase>& info) { return info.param.Name; });

// The mark is made when CAPA lists STLS, before anything else: a session that breaks right
// after still leaves it.
TEST(TlsSeenEarly, ASessionCutAfterStlsWasOfferedStillMarksTheServer) {
    platform::TPrefStoreDouble prefs;
    TServerTrust trust{prefs, std::make_unique<platform::TPrefStoreDouble>()};
    const TAccount account = Account("pop.example.cz", 110);
    TFakeTransport fake;
    // The connection breaks while the answer to STLS is awaited, so neither a refusal nor a
    // handshake could have made the mark.
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").FailReceive();
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;
    // A broken connection comes out as an exception and not as a TOpenResult. The same pop object
    // must be fit for another session afterwards.
    EXPECT_THROW(OpenSession(pop, account, &trust, note), pop3::EVopPOPError);
    EXPECT_TRUE(trust.TlsSeen(account));
    fake.Greeting().Capa();
    EXPECT_EQ(OpenSession(pop, account, &trust, note), TOpenResult::LoginRefused);
    EXPECT_EQ(note.ErrorText, Withdrawn);
    EXPECT_EQ(fake.ClientBytes().find("USER"), std::string::npos);
}

// "pop.example.cz." is the same server: its mark holds for the name without the dot.
TEST(TlsSeenEarly, TheSameServerWithATrailingDotGetsNoPasswordAfterAHiddenStls) {
    platform::TPrefStoreDouble prefs;
    TServerTrust trust{prefs, std::make_unique<platform::TPrefStoreDouble>()};
    TFakeTransport fake;
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n")
        .Server("-ERR TLS not available\r\n");
    fake.Greeting().Capa();
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;
    EXPECT_EQ(OpenSession(pop, Account("pop.example.cz", 110), &trust, note), TOpenResult::LoginRefused);
    // The mark was made without the dot. Both names give the key "pop.example.cz:110", so this
    // visit must find it.
    EXPECT_EQ(OpenSession(pop, Account("pop.example.cz.", 110), &trust, note), TOpenResult::LoginRefused);
    EXPECT_EQ(note.ErrorText, Withdrawn);
    EXPECT_EQ(fake.ClientBytes().find("USER"), std::string::npos);
    // All bytes of the run can be searched here, as neither session got as far as TLS.
    EXPECT_EQ(fake.ClientBytes().find("tajne"), std::string::npos);
}

// The form a server took is remembered for the account: the next session starts with it.
TEST(PasswordFormRemembered, TheNextSessionSendsTheFormTheServerTook) {
    platform::TPrefStoreDouble prefs;
    TServerTrust trust{prefs, std::make_unique<platform::TPrefStoreDouble>()};
    TAccount account = Account("pop.example.cz", 110);
    SetFieldText(account.Password, "Sn\xEC\x9E" "enka"); // windows-1250, as the file holds it
    TFakeTransport fake;
    // UTF-8 goes first: the bytes EC 9E of the stored password are sent as C4 9B C5 BE. When that
    // is refused, the client logs in again with USER and the windows-1250 bytes, which the server
    // takes.
    fake.Greeting().Capa().ExpectClient("USER jana\r\n").Server("+OK\r\n")
        .ExpectClient("PASS Sn\xC4\x9B\xC5\xBE" "enka\r\n").Server("-ERR [AUTH] failed\r\n")
        .UserPass("jana", "Sn\xEC\x9E" "enka").Quit();
    // No UTF-8 attempt is scripted this time, so the session has to begin with the remembered
    // form.
    fake.Greeting().Capa().UserPass("jana", "Sn\xEC\x9E" "enka").Quit();
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(OpenSession(pop, account, &trust, note), TOpenResult::Opened) << note.ErrorText;
        pop.Quit();
        // Checked after both sessions: a login that works at the first try must not reset the
        // form.
        EXPECT_EQ(trust.PasswordForm(account), pop3::TPasswordForm::Windows1250);
    }
}

TEST(TlsSeenClearOnly, AServerThatNeverOfferedTlsGetsTheLoginAsBeforeAndItIsRecorded) {
    platform::TPrefStoreDouble prefs;
    TServerTrust trust{prefs, std::make_unique<platform::TPrefStoreDouble>()};
    const TAccount account = Account("pop.example.cz", 110);
    TFakeTransport fake;
    fake.Greeting().Login("jana", "tajne").Quit();
    fake.Greeting().ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
        .StartTls().Capa().UserPass("jana", "tajne").Quit();
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;

    ASSERT_EQ(OpenSession(pop, account, &trust, note), TOpenResult::Opened) << note.ErrorText;
    pop.Quit();
    EXPECT_EQ(note.Protection, "none");
    EXPECT_TRUE(note.ClearLogin);
    EXPECT_TRUE(trust.ClearLogin(account));
    // A login in the clear is recorded but makes no TLS mark, otherwise the next visit to a server
    // without TLS would be refused.
    EXPECT_FALSE(trust.TlsSeen(account));

    // The server learns STLS: the record follows the last login.
    ASSERT_EQ(OpenSession(pop, account, &trust, note), TOpenResult::Opened) << note.ErrorText;
    pop.Quit();
    EXPECT_EQ(note.Protection, "stls");
    // The note is the one used for the first session, so OpenSession has to clear the flag it set
    // then.
    EXPECT_FALSE(note.ClearLogin);
    EXPECT_FALSE(trust.ClearLogin(account));
    EXPECT_TRUE(trust.TlsSeen(account));
}

TEST(TlsSeenClearOnly, OnlyTheUsersOwnBezSifrovaniOrForgettingTheServerLiftsIt) {
    platform::TPrefStoreDouble prefs;
    TServerTrust trust{prefs, std::make_unique<platform::TPrefStoreDouble>()};
    const TAccount account = Account("pop.example.cz", 110);
    // The mark is set directly, so the first session below already starts under the rule that
    // forbids a clear login.
    trust.RememberTls(account);
    TFakeTransport fake;
    fake.Greeting().UserPass("jana", "tajne").Quit();  // Bez šifrování: no CAPA at all
    fake.Greeting().Login("jana", "tajne").Quit();     // forgotten: as a first visit
    pop3::TVopPOP pop(fake.MakeTransport());
    TSessionNote note;

    trust.SetSecurity(account, TSecurity::None);
    ASSERT_EQ(OpenSession(pop, account, &trust, note), TOpenResult::Opened) << note.ErrorText;
    pop.Quit();
    EXPECT_TRUE(note.ClearLogin);
    EXPECT_TRUE(trust.TlsSeen(account)) << "the choice lifts the rule, it does not forget";

    // The choice goes back to Auto first, so that the second login is let through by the
    // forgetting alone. With the mark still there, Auto would stop before USER.
    trust.SetSecurity(account, TSecurity::Auto);
    trust.ForgetServer(account);
    EXPECT_FALSE(trust.TlsSeen(account));
    ASSERT_EQ(OpenSession(pop, account, &trust, note), TOpenResult::Opened) << note.ErrorText;
    pop.Quit();
    EXPECT_TRUE(trust.ClearLogin(account));
}

} // namespace
