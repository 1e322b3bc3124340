// Security choices and certificates against real Dovecot servers, through the engine's session
// opening. A loopback relay in front of a server records what the client puts on the wire and
// reaches the server from 127.0.0.2, which Dovecot does not count as a secure connection.
#include "engine/ServerOps.h"
#include "engine/ServerTrust.h"
#include "platform/PrefStoreDouble.h"
#include "tests/support/DovecotServer.h"

#include <QFile>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace engine;
using testsupport::TDovecotOptions;
using testsupport::TDovecotServer;

namespace {

// Forwards each connection on 127.0.0.1 to a target port (changeable between connections),
// connecting from 127.0.0.2, and records every byte the client sent.
class TRelay {
public:
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
    // FPort. The thread starts last, so Run finds a listening socket, and a client that connects
    // before the first accept simply waits in the backlog.
    explicit TRelay(std::uint16_t target) : FTarget(target) {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address("127.0.0.1", 0);
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 4) != 0)
            throw std::runtime_error("the relay cannot listen");
        socklen_t size = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &size);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    // The order matters: FStop is set first, then the shutdown wakes an accept that is blocking in
    // Run, while a running Pump notices the flag after at most one 200 ms poll. The listening
    // descriptor is closed only after the join, so the thread cannot use a number that has been
    // given to another socket.
    ~TRelay() {
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        FThread.join();
        ::close(FListen);
    }
    std::uint16_t Port() const { return FPort; }
    // Takes effect on the next accepted connection, because Run reads the target once per
    // connection; one already being pumped stays with its server.
    void SetTarget(std::uint16_t target) { FTarget = target; }
    std::string ClientBytes() {
        std::lock_guard lock(FMutex);
        std::string all;
        for (const std::string& bytes : FConnections) all += bytes;
        return all;
    }
    // What the client sent on the connection of this number (from 0); the end of an earlier
    // connection may still be on its way while a later one runs.
    std::string ConnectionBytes(std::size_t index) {
        std::lock_guard lock(FMutex);
        // A connection that has not been accepted yet gives an empty string, the same as one on
        // which the client sent nothing.
        return index < FConnections.size() ? FConnections[index] : std::string();
    }

private:
    // Takes the port in host byte order; port 0 in a bind leaves the choice to the kernel.
    static sockaddr_in Address(const char* ip, std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    // Serves one connection at a time: a second client waits in the backlog until Pump returns for
    // the first. Pump relies on this when it appends to the last entry of FConnections.
    void Run() {
        while (!FStop) {
            const int client = ::accept(FListen, nullptr, nullptr);
            if (client < 0) return;
            {
                std::lock_guard lock(FMutex);
                // The entry is made before the server is contacted, so indexes count accepted
                // connections, including one whose onward connection fails.
                FConnections.emplace_back();
            }
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from = Address("127.0.0.2", 0), to = Address("127.0.0.1", FTarget);
            // The bind before the connect fixes the source address that the server sees; without
            // it the kernel would choose the address itself.
            if (::bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                Pump(client, server);
            ::close(server);
            ::close(client);
        }
    }
    // Copies bytes both ways until either side closes, a read or write fails, or FStop is set. The
    // poll timeout exists only so that FStop is looked at on an idle connection.
    void Pump(int client, int server) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        while (!FStop && ::poll(fds, 2, 200) >= 0) {
            for (int i = 0; i < 2; ++i) {
                // After a poll timeout both revents are zero and nothing is read. A hang-up or
                // error is let through to the read, whose result of 0 or -1 then ends the pump.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) return;
                // Only index 0, the client, is recorded, and before the bytes are forwarded. Once
                // the client has a server's answer, the command that caused it is therefore
                // already in FConnections.
                if (i == 0) {
                    std::lock_guard lock(FMutex);
                    FConnections.back().append(buffer, std::size_t(n));
                }
                if (::write(fds[1 - i].fd, buffer, std::size_t(n)) != n) return;
            }
        }
    }

    int FListen = -1;
    std::uint16_t FPort = 0;
    std::atomic<std::uint16_t> FTarget;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    std::vector<std::string> FConnections; // the client's bytes, one string per connection
    std::thread FThread;
};

TAccount Account(std::uint16_t port, const char* user = "alice", const char* password = "secret") {
    TAccount a{};
    SetFieldText(a.Server, "127.0.0.1");
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, password);
    a.Port = port;
    a.Active = 1;
    return a;
}

// Uses the first certificate in the file and gives an empty array when none can be read.
QByteArray CertificateDer(const std::string& pemFile) {
    const auto list = QSslCertificate::fromPath(QString::fromStdString(pemFile));
    return list.isEmpty() ? QByteArray() : list.front().toDer();
}

// The three servers are static and shared by the whole suite, since starting them is costly
// compared with a session. Prefs, Trust and Note belong to the fixture object, which GoogleTest
// creates anew for each test, so a pinned certificate or security choice does not reach the next
// test.
class ServerTrustDovecot : public testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            TDovecotOptions tls;
            tls.Tls = true;
            tls.DisablePlaintextAuth = true;
            Tls = new TDovecotServer(tls);
            TDovecotOptions plain;
            Plain = new TDovecotServer(plain);
            TDovecotOptions other;
            other.Tls = true;
            other.CertificateNames = "DNS:other.example";
            Other = new TDovecotServer(other);
            for (TDovecotServer* s : {Tls, Plain, Other}) {
                s->AddUser("alice", "secret");
                s->Start();
            }
        } catch (const std::exception& e) {
            // The message is kept for SetUp to show, and the teardown nulls all three pointers
            // even if only the last server failed. That is why SetUp needs to test just one of
            // them.
            StartError = e.what();
            TearDownTestSuite();
        }
    }
    static void TearDownTestSuite() {
        // Goes through the addresses of the pointers so that they can be nulled; a second run
        // after a failed start then deletes only null pointers.
        for (TDovecotServer** s : {&Tls, &Plain, &Other}) {
            delete *s;
            *s = nullptr;
        }
    }
    void SetUp() override { ASSERT_NE(Tls, nullptr) << "Dovecot could not be used: " << StartError; }

    // One session as the engine opens it; `caFile` is trusted besides the system's store.
    TOpenResult Open(const TAccount& account, const std::string& caFile = {}) {
        platform::TSocketTransportOptions options;
        options.ConnectTimeout = std::chrono::seconds(10);
        options.IdleTimeout = std::chrono::seconds(20);
        if (!caFile.empty()) options.ExtraCaFiles.push_back(caFile);
        // Each call makes a new transport and connection, while Trust and Note outlive it. A
        // second Open in a test therefore acts on what the first one left in Trust.
        pop3::TVopPOP pop(std::make_unique<platform::TSocketTransport>(options));
        const TOpenResult result = OpenSession(pop, account, &Trust, Note);
        QuitQuietly(pop);
        return result;
    }

    platform::TPrefStoreDouble Prefs;
    // Must stay declared after Prefs, which its initializer uses.
    TServerTrust Trust{Prefs, std::make_unique<platform::TPrefStoreDouble>()};
    TSessionNote Note;

    static TDovecotServer* Tls;
    static TDovecotServer* Plain;
    static TDovecotServer* Other;
    static std::string StartError;
};

TDovecotServer* ServerTrustDovecot::Tls = nullptr;
TDovecotServer* ServerTrustDovecot::Plain = nullptr;
TDovecotServer* ServerTrustDovecot::Other = nullptr;
std::string ServerTrustDovecot::StartError;

TEST_F(ServerTrustDovecot, StlsWithATrustedCertificateKeepsThePasswordOffTheWire) {
    TRelay relay(Tls->Port());
    const TAccount account = Account(relay.Port());
    ASSERT_EQ(Open(account, Tls->CertificateFile()), TOpenResult::Opened) << Note.ErrorText;
    EXPECT_EQ(Note.Protection, "stls");
    // The place is remembered under the port the client connected to, the relay's, not the
    // server's own.
    EXPECT_TRUE(Trust.TlsSeen("127.0.0.1", relay.Port()));

    const std::string wire = relay.ClientBytes();
    // rfind with position 0 can match only at the start, so this checks a prefix: 12 bytes of
    // plain commands, after which the TLS records follow.
    EXPECT_EQ(wire.rfind("CAPA\r\nSTLS\r\n", 0), 0u) << wire;
    EXPECT_EQ(wire.find("secret"), std::string::npos) << "the password in the clear";
    EXPECT_EQ(wire.find("USER"), std::string::npos) << "the user name in the clear";
}

TEST_F(ServerTrustDovecot, SelfSignedRefusedThenPinnedThenAnotherRefused) {
    const TAccount account = Account(Tls->Port());
    // No CA file is passed here or below, so the later success can come only from the certificate
    // trusted for this account.
    ASSERT_EQ(Open(account), TOpenResult::LoginRefused);
    const QString fingerprint = CertificateFingerprint(CertificateDer(Tls->CertificateFile()));
    EXPECT_EQ(Note.Reason, "certifikát je podepsaný sám sebou");
    EXPECT_EQ(Note.Fingerprint, fingerprint.toStdString());
    EXPECT_EQ(Note.ErrorText, "Certifikát serveru byl odmítnut: certifikát je podepsaný sám sebou. Otisk SHA-256: " +
                                  fingerprint.toStdString());
    const auto refused = Trust.LastRefused(account);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Subject, "localhost");
    EXPECT_TRUE(refused->NotAfter.isValid());

    Trust.Trust(account, *refused);
    ASSERT_EQ(Open(account), TOpenResult::Opened) << Note.ErrorText;
    EXPECT_EQ(Note.Protection, "stls");

    // Another certificate trusted for the place: the server's own is refused again.
    Trust.Trust(account, TCertificateView::FromDer(CertificateDer(Other->CertificateFile()), {}));
    ASSERT_EQ(Open(account), TOpenResult::LoginRefused);
    // The fingerprint reported is that of the certificate the server presented, not of the one
    // trusted for the place.
    EXPECT_EQ(Note.Fingerprint, fingerprint.toStdString());
    EXPECT_EQ(Note.Reason, "certifikát je podepsaný sám sebou");
}

TEST_F(ServerTrustDovecot, NameMismatchIsNamed) {
    // The server's own certificate is passed as a CA, which removes the self-signed reason and
    // leaves the name as the only one.
    ASSERT_EQ(Open(Account(Other->Port()), Other->CertificateFile()), TOpenResult::LoginRefused);
    EXPECT_EQ(Note.Reason, "certifikát je vystaven na jiné jméno serveru");
}

TEST_F(ServerTrustDovecot, ImplicitTlsOnAnyPortByChoice) {
    const TAccount account = Account(Tls->TlsPort());
    // The port is whatever the test server uses, so the stored choice, not a well-known port
    // number, has to start TLS at once.
    Trust.SetSecurity(account, TSecurity::ImplicitTls);
    ASSERT_EQ(Open(account, Tls->CertificateFile()), TOpenResult::Opened) << Note.ErrorText;
    EXPECT_EQ(Note.Protection, "tls");
}

TEST_F(ServerTrustDovecot, StartTlsRequiredAgainstAServerWithoutIt) {
    TRelay relay(Plain->Port());
    const TAccount account = Account(relay.Port());
    Trust.SetSecurity(account, TSecurity::StartTls);
    ASSERT_EQ(Open(account), TOpenResult::LoginRefused);
    EXPECT_EQ(Note.ErrorText, "Server nenabízí šifrované spojení (STARTTLS); heslo nebylo odesláno.");
    // The bytes are compared whole, so a recorded STLS, USER or PASS would fail the test.
    EXPECT_EQ(relay.ClientBytes(), "CAPA\r\n");
}

TEST_F(ServerTrustDovecot, ServerThatStopsOfferingStlsGetsNoPassword) {
    TRelay relay(Tls->Port());
    const TAccount account = Account(relay.Port());
    ASSERT_EQ(Open(account, Tls->CertificateFile()), TOpenResult::Opened) << Note.ErrorText;

    // The client keeps the same address and port, so what Trust learned in the first session still
    // applies while a server without STLS now answers.
    relay.SetTarget(Plain->Port());
    ASSERT_EQ(Open(account, Tls->CertificateFile()), TOpenResult::LoginRefused);
    EXPECT_EQ(Note.ErrorText,
              "Server už nenabízí šifrované spojení, přestože dříve ano; heslo nebylo odesláno.");
    // Index 1 is the second connection; the first holds the STLS session and would spoil a
    // comparison of all bytes.
    EXPECT_EQ(relay.ConnectionBytes(1), "CAPA\r\n");
}

TEST_F(ServerTrustDovecot, PlaintextRefusalShowsTheServersWords) {
    TRelay relay(Tls->Port());
    const TAccount account = Account(relay.Port());
    Trust.SetSecurity(account, TSecurity::None);
    ASSERT_EQ(Open(account), TOpenResult::LoginRefused);
    EXPECT_EQ(Note.Protection, "none");
    EXPECT_EQ(Note.ErrorText, "Server odmítl uživatelské jméno. Server: [AUTH] Plaintext authentication disallowed "
                              "on non-secure (SSL/TLS) connections.");
}

} // namespace
