#pragma once
// A scripted in-process transport for dialogue tests of the POP3 client.
//
// The script is one sequence of steps, across as many connections as the test needs:
// opening (accepted or refused), bytes the server sends, bytes the client must send,
// the server closing, a failing send or receive. The client's calls walk the script:
//
//     testsupport::TFakeTransport fake;
//     fake.Greeting().Login("joe", "pw").Stat(2, 320).Last(0).Quit();
//     pop3::TVopPOP pop(fake.MakeTransport());
//     pop.Host = "10.0.0.1"; pop.UserId = "joe"; pop.UserPasswd = "pw";
//     pop.Connect(); pop.Login(); pop.GetStat(); pop.Quit();
//     // the test fails if the client wrote something else, read where it should have
//     // written, or left steps of the script unused (checked when `fake` goes away).
//
// Every Server(...) step reaches the client as at least one receive of its own (split at
// the receive size), so a test decides exactly how the server's bytes are chunked. When the
// client closes, the server's steps it has not read yet (bytes, pauses, its close) are
// dropped, as they are lost with a real connection. A
// receive where the script expects the client to send fails the test and returns a
// time-out failure, so the client cannot wait forever.
#include "platform/Transport.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class TFakeTransport {
public:
    TFakeTransport();
    // Fails the running test when steps of the script are left unused.
    ~TFakeTransport();
    TFakeTransport(const TFakeTransport&) = delete;
    TFakeTransport& operator=(const TFakeTransport&) = delete;

    // A transport that walks this script; hand it to the client (several may be made).
    std::unique_ptr<platform::ITransport> MakeTransport();

    // Raw steps.
    TFakeTransport& AcceptOpen();
    TFakeTransport& RefuseOpen(int code = ECONNREFUSED, std::string text = "Connection refused");
    TFakeTransport& Server(std::string bytes);
    // The bytes as consecutive chunks of at most `piece` bytes each.
    TFakeTransport& ServerPieces(const std::string& bytes, std::size_t piece);
    TFakeTransport& ExpectClient(std::string bytes);
    // The server closes: receives return 0 and sends go nowhere until the client closes.
    TFakeTransport& ServerClose();
    TFakeTransport& FailReceive(int code = ETIMEDOUT, std::string text = "Connection timed out");
    // The server is silent this long on the transport's own clock (it starts at zero and
    // moves only here). A receive whose deadline falls in the pause fails with ETIMEDOUT
    // at the deadline, as the real socket would; the rest of the pause is then skipped.
    TFakeTransport& Pause(std::chrono::milliseconds length);
    TFakeTransport& FailSend(int code = EPIPE, std::string text = "Broken pipe");
    // The client turns the connection into TLS (StartTls) and the handshake succeeds. Server
    // bytes of earlier steps not yet received are thrown away, as the real transport does.
    TFakeTransport& StartTls();
    // The handshake fails: on the certificate when problems are given (with that DER
    // certificate), else on the handshake itself. The connection is then closed.
    TFakeTransport& FailStartTls(std::vector<platform::TCertificateProblem> problems = {},
                                 std::string der = {});
    // Opening with implicit TLS fails on the certificate.
    TFakeTransport& RefuseCertificate(std::vector<platform::TCertificateProblem> problems,
                                      std::string der);

    // The usual exchanges (every line with CR LF).
    TFakeTransport& Greeting(const std::string& line = "+OK POP3 ready");
    // CAPA (answered with a list without STLS), USER and PASS.
    TFakeTransport& Login(const std::string& user, const std::string& password);
    // USER and PASS, both accepted.
    TFakeTransport& UserPass(const std::string& user, const std::string& password);
    TFakeTransport& Stat(int count, long long octets = 0);
    // USER and PASS in one send, both accepted (a server that lists PIPELINING).
    TFakeTransport& PipelinedUserPass(const std::string& user, const std::string& password);
    // STAT and LAST in one send (a server that lists PIPELINING).
    TFakeTransport& PipelinedStat(int count, int last, long long octets = 0);
    // STAT, LAST, UIDL and LIST in one send, as a header load asks a server that pipelines;
    // `listing` is the UIDL and LIST replies.
    TFakeTransport& PipelinedStatAndListing(int count, int last, const std::string& listing);
    TFakeTransport& Last(int last);
    TFakeTransport& List(int n, long long size);
    // CAPA answered with these capability lines (PIPELINING among them or not).
    TFakeTransport& Capa(const std::vector<std::string>& lines = {"TOP", "UIDL", "USER"});
    // TOP n 0 answered with the given header text, byte-stuffed and terminated.
    TFakeTransport& Top(int n, const std::string& header);
    // LIST n then TOP n 0, as the client asks for one header block.
    TFakeTransport& Header(int n, const std::string& header, long long size = 1000);
    // RETR n answered with the given message text, byte-stuffed and terminated.
    TFakeTransport& Retr(int n, const std::string& message);
    TFakeTransport& Uidl(int n, const std::string& id);
    // UIDL n, LIST n and TOP n 0, as the client proves message n before RETR or DELE.
    TFakeTransport& Proof(int n, const std::string& id, long long size, const std::string& header);
    TFakeTransport& Dele(int n);
    TFakeTransport& Quit();
    // QUIT answered by the server, for a client that reads the answer.
    TFakeTransport& QuitConfirmed(const std::string& line = "+OK bye");

    // A message text as a server sends it in a multi-line response: CR LF line ends,
    // lines that begin with "." doubled, the terminating "." line appended.
    static std::string Stuff(const std::string& text);

    // Whether every step was used.
    bool Done() const;
    // Everything the client sent, in order (a PASS line included).
    std::string ClientBytes() const;
    // What the client sent on plain connections: on those not opened with implicit TLS,
    // before StartTls.
    std::string ClearClientBytes() const;
    // The targets of every Open call.
    std::vector<platform::TTransportTarget> Opens() const;
    // Transport calls in order: "open", "close", "send", "recv", "events", "starttls".
    std::vector<std::string> Journal() const;
    int ProcessEventsCalls() const;
    // Runs at every ProcessEvents call (to act as a user-interface handler would).
    void SetOnProcessEvents(std::function<void()> handler);

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

} // namespace testsupport
