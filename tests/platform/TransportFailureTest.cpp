// What the user is told about a connection that failed: the kind of failure, in Czech.
#include "platform/Transport.h"

#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include <cerrno>

namespace {

// Nothing reads kQt; the initialiser is there for its call, which asks for a QCoreApplication
// before the tests run.
const auto* const kQt = testsupport::AddQtEnvironment<QCoreApplication>("TransportFailureTest");

using platform::TTransportFailure;

TEST(TransportFailure, EachSystemErrorHasItsKindAndCzechReason) {
    // Several numbers may share one kind: ECONNRESET and EPIPE both mean Closed, ENETUNREACH and
    // EHOSTUNREACH both mean NetworkUnreachable. EACCES stands for the numbers without a kind of
    // their own and falls to Other.
    const struct {
        int code;
        TTransportFailure failure;
        const char* reason;
    } cases[] = {
        {ECONNREFUSED, TTransportFailure::Refused,
         "server spojení odmítl (na tomto portu nic nenaslouchá); zkontrolujte server a port"},
        {ETIMEDOUT, TTransportFailure::NoAnswer, "server neodpověděl včas"},
        {ENETUNREACH, TTransportFailure::NetworkUnreachable,
         "síť nebo server není dostupný; zkontrolujte připojení k internetu"},
        {EHOSTUNREACH, TTransportFailure::NetworkUnreachable,
         "síť nebo server není dostupný; zkontrolujte připojení k internetu"},
        {EPROTO, TTransportFailure::TlsFailed, "šifrované spojení (TLS) se nepodařilo navázat"},
        {ECONNRESET, TTransportFailure::Closed, "server spojení nečekaně ukončil"},
        {EPIPE, TTransportFailure::Closed, "server spojení nečekaně ukončil"},
        {EACCES, TTransportFailure::Other, "chyba spojení (Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(platform::TransportFailureOf(c.code), c.failure);
        // The English detail goes in with each kind, but just the Other row expects it back, in
        // brackets. The kinds with a Czech reason must drop it.
        EXPECT_EQ(platform::TransportFailureText(c.failure, "Permission denied"), c.reason);
    }
    // A name that does not resolve has no system error number of its own.
    EXPECT_EQ(platform::TransportFailureText(TTransportFailure::NameNotFound),
              "server tohoto jména nebyl nalezen; zkontrolujte jméno serveru");
    // Without a detail the brackets go too, so the text does not end in an empty pair.
    EXPECT_EQ(platform::TransportFailureText(TTransportFailure::Other), "chyba spojení");
}

TEST(TransportFailure, AClosedPortIsRefused) {
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. It has to be read while the server still
        // listens; leaving the block destroys the server and closes the port.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    } // nothing listens there now
    platform::TSocketTransport transport;
    platform::TTransportTarget target;
    target.Address = "127.0.0.1";
    target.Port = port;
    EXPECT_FALSE(transport.Open(target));
    EXPECT_EQ(transport.LastFailure(), TTransportFailure::Refused);
    EXPECT_EQ(transport.LastErrorText(), "spojení odmítnuto") << "no English words in a Czech message";
}

TEST(TransportFailure, TheTransportsOwnReasonsAreCzech) {
    platform::TSocketTransport transport;
    platform::TTransportTarget target;
    // The port is filled in so that the empty address is the one thing missing.
    target.Port = 110;
    EXPECT_FALSE(transport.Open(target));
    EXPECT_EQ(transport.LastErrorText(), "není zadán server");
    // The same transport is used again, so the new reason must replace the one kept from the first
    // failure.
    target.Address = "not an address";
    EXPECT_FALSE(transport.Open(target));
    EXPECT_EQ(transport.LastErrorText(), "neplatná adresa serveru");
}

} // namespace
