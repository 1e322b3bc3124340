// What the user reads when the connection fails: the reason in Czech, and what to try when a
// plain connection met a server that waits for TLS.
#include "pop3/VopPOP3.h"

#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

using pop3::EVopPOPError;
using pop3::TLoginFailure;
using pop3::TTlsMode;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// Scripts a fake transport to fail at chosen points of a session and compares the Czech text the
// client leaves for the user. The first test walks a table of failures between opening the
// connection and the greeting. The second lets greeting and login succeed, then times out in STAT,
// where the text opens differently and this hint is left out.
const std::string kTryTls = " Zkuste Zabezpečení: SSL/TLS";

TEST(Pop3FailureText, EachFailureSaysWhyInCzech) {
    struct Case {
        const char* name;
        std::string port;
        TTlsMode security;
        std::function<void(TFakeTransport&)> server;
        std::string error; // LastError after Connect, and the exception's text when one is raised
        // A refused opening, or TLS bytes in place of the greeting, lets Connect return normally
        // with Failed set. A time-out or a reset while the greeting is awaited throws instead.
        bool raises;
    };
    // The hint depends on port and security together: a silent greeting earns it on port 995
    // without security, but the same silence on port 110 does not. The TLS bytes are given with an
    // explicit length of 7 because they contain a zero, which would otherwise end the string
    // early.
    const Case cases[] = {
        {"nothing listens", "110", TTlsMode::Auto, [](TFakeTransport& f) { f.RefuseOpen(); },
         "Nelze se připojit k serveru: server spojení odmítl (na tomto portu nic nenaslouchá); zkontrolujte "
         "server a port.",
         false},
        {"no route", "110", TTlsMode::Auto,
         [](TFakeTransport& f) { f.RefuseOpen(ENETUNREACH, "Network is unreachable"); },
         "Nelze se připojit k serveru: síť nebo server není dostupný; zkontrolujte připojení k internetu.", false},
        {"no answer while connecting", "110", TTlsMode::Auto,
         [](TFakeTransport& f) { f.RefuseOpen(ETIMEDOUT, "Connection timed out"); },
         "Nelze se připojit k serveru: server neodpověděl včas.", false},
        {"TLS refused on the TLS port", "995", TTlsMode::Auto,
         [](TFakeTransport& f) { f.RefuseOpen(EPROTO, "wrong version number"); },
         "Nelze se připojit k serveru: šifrované spojení (TLS) se nepodařilo navázat.", false},
        {"silent greeting on a plain connection to port 995", "995", TTlsMode::None,
         [](TFakeTransport& f) { f.AcceptOpen().FailReceive(ETIMEDOUT, "Connection timed out"); },
         "Nelze se připojit k serveru: server neodpověděl včas." + kTryTls, true},
        {"silent greeting on port 110 gets no advice", "110", TTlsMode::None,
         [](TFakeTransport& f) { f.AcceptOpen().FailReceive(ETIMEDOUT, "Connection timed out"); },
         "Nelze se připojit k serveru: server neodpověděl včas.", true},
        // A TLS server that sends an alert where the greeting belongs.
        {"TLS bytes for a greeting on another port", "1995", TTlsMode::StartTls,
         [](TFakeTransport& f) { f.AcceptOpen().Server(std::string("\x15\x03\x03\x00\x02\x02\x46", 7)).ServerClose(); },
         "Nelze se připojit k serveru: server na tomto portu čeká šifrované spojení (TLS)." + kTryTls, false},
        {"connection reset at the greeting", "110", TTlsMode::Auto,
         [](TFakeTransport& f) { f.AcceptOpen().FailReceive(ECONNRESET, "Connection reset by peer"); },
         "Nelze se připojit k serveru: server spojení nečekaně ukončil.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTransport fake;
        c.server(fake);
        TVopPOP pop(fake.MakeTransport());
        pop.Host = "10.1.2.3";
        pop.Port = c.port;
        pop.Security = c.security;
        std::string raised;
        try {
            pop.Connect();
        } catch (const EVopPOPError& e) {
            raised = e.what();
        }
        EXPECT_EQ(pop.LastError, c.error);
        // `raised` stays empty when nothing is thrown, so this also fails a row that throws
        // although it should not.
        EXPECT_EQ(raised, c.raises ? c.error : std::string());
        EXPECT_FALSE(pop.Connected);
        // Where Connect returns normally, these two fields are how a caller tells the failure from
        // a success.
        if (!c.raises) {
            EXPECT_TRUE(pop.Failed);
            EXPECT_EQ(pop.LoginFailure, TLoginFailure::Connection);
        }
    }
}

TEST(Pop3FailureText, AFailureLaterInTheSessionSaysSo) {
    TFakeTransport fake;
    fake.Greeting().UserPass("joe", "pw").ExpectClient("STAT\r\n").FailReceive(ETIMEDOUT, "Connection timed out");
    TVopPOP pop(fake.MakeTransport());
    pop.Host = "10.1.2.3";
    // Port 995 without security is the very setting that brings the hint in the table above. Here
    // the greeting has already arrived, so a later time-out must not bring it.
    pop.Port = "995";
    pop.Security = TTlsMode::None;
    pop.UserId = "joe";
    pop.UserPasswd = "pw";
    pop.Connect();
    ASSERT_TRUE(pop.Login());
    try {
        pop.GetStat();
        FAIL() << "no exception";
    } catch (const EVopPOPError& e) {
        // The server greeted in the clear: no advice to change the security.
        EXPECT_STREQ(e.what(), "Spojení se serverem selhalo: server neodpověděl včas.");
    }
}

} // namespace
