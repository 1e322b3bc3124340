// Dialogue tests of the steps before USER: CAPA, STLS and the security choice of the account.
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

using platform::TCertificateProblem;
using pop3::TLoginFailure;
using pop3::TTlsMode;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// The list runs over several lines and ends with a line holding just a dot, so the client has to
// read on past the +OK before it knows whether STLS is offered.
const std::string CapaWithStls = "+OK Capability list follows\r\nTOP\r\nSTLS\r\nUIDL\r\n.\r\n";

// The port defaults to 110 because Auto opens with TLS on 995, and the STLS dialogues need a
// connection that starts in the clear.
std::unique_ptr<TVopPOP> Client(TFakeTransport& fake, TTlsMode mode = TTlsMode::Auto, const char* port = "110") {
    auto pop = std::make_unique<TVopPOP>(fake.MakeTransport());
    pop->Host = "mail.example.com";
    pop->Port = port;
    pop->UserId = "joe";
    pop->UserPasswd = "s3cret";
    pop->Security = mode;
    return pop;
}

// A row describes one login attempt. Script covers just the part between the greeting and QUIT,
// because the test body adds both ends itself.
struct TDialogueCase {
    const char* Name;
    TTlsMode Mode;
    // Copied to the client before Connect. With Auto and no STLS on offer it turns a login in the
    // clear into a TlsWithdrawn refusal; with None it changes nothing.
    bool TlsSeenBefore;
    std::function<void(TFakeTransport&)> Script; // after the greeting
    // Also decides how the script ends: a successful login is followed by QUIT, a refused one is
    // not, because the client then closes without it.
    bool LoggedIn;
    TLoginFailure Failure;
    // Stays "none" when the handshake fails, even if the server had already answered STLS with
    // +OK.
    const char* Protection;
    const char* LastReply; // the server's words kept for the error text of a refusal
};

// Name becomes part of the test name, so it must be unique in the table and made of letters and
// digits.
const TDialogueCase DialogueCases[] = {
    {"StlsOfferedIsTakenAndCapaAskedAgain", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // The list read in the clear does not count after the handshake, so the script needs a
         // second CAPA between StartTls and USER.
         f.ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK Begin TLS\r\n")
             .StartTls().Capa().UserPass("joe", "s3cret");
     },
     true, TLoginFailure::None, "stls", ""},
    {"CapabilitiesInOneBytePieces", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // Pieces of one byte also split the line breaks and the closing dot line, so the client
         // cannot take the end of a receive for the end of a reply.
         f.ExpectClient("CAPA\r\n").ServerPieces(CapaWithStls, 1).ExpectClient("STLS\r\n")
             .ServerPieces("+OK Begin TLS\r\n", 1).StartTls().Capa().UserPass("joe", "s3cret");
     },
     true, TLoginFailure::None, "stls", ""},
    {"StlsOfferedAgainOverTlsIsIgnored", TTlsMode::StartTls, true,
     [](TFakeTransport& f) {
         // The second list offers STLS once more, but the script goes straight on to USER: a
         // client that upgraded twice would leave the script here.
         f.ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n").StartTls()
             .Capa({"STLS", "USER"}).UserPass("joe", "s3cret");
     },
     true, TLoginFailure::None, "stls", ""},
    // Bytes put after the +OK by someone in between never count as the CAPA reply over TLS.
    {"BytesBeforeTheHandshakeAreDropped", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // The extra bytes come in two ways: in the same chunk as the +OK, and as a chunk of their
         // own still waiting when TLS starts. Both must be gone before the real CAPA reply is
         // read.
         f.ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n")
             .Server("+OK Begin TLS\r\n+OK\r\nSTLS\r\n.\r\n").Server("-ERR injected\r\n").StartTls()
             .Capa().UserPass("joe", "s3cret");
     },
     true, TLoginFailure::None, "stls", ""},
    {"StlsRefusedSendsNoPassword", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // The script stops at the refusal. Just the -ERR is taken off the reply, so the bracketed
         // code stays in LastReply.
         f.ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n")
             .Server("-ERR [SYS/TEMP] TLS not available\r\n");
     },
     false, TLoginFailure::StlsRefused, "none", "[SYS/TEMP] TLS not available"},
    {"RefusedCertificateSendsNoPassword", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // The server agrees to STLS here and the refusal comes from the client's side, so
         // LastReply holds no server text.
         f.ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n")
             .FailStartTls({TCertificateProblem::SelfSigned}, "DER");
     },
     false, TLoginFailure::Certificate, "none", ""},
    {"FailedHandshakeSendsNoPassword", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // No certificate problem is given, which is what makes this TlsHandshake and not
         // Certificate.
         f.ExpectClient("CAPA\r\n").Server(CapaWithStls).ExpectClient("STLS\r\n").Server("+OK\r\n").FailStartTls();
     },
     false, TLoginFailure::TlsHandshake, "none", ""},
    {"CapaRefusedLogsInInTheClear", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         // With Auto and no TLS seen before, a refused CAPA is no obstacle: the login goes on over
         // the same connection.
         f.ExpectClient("CAPA\r\n").Server("-ERR unknown command\r\n").UserPass("joe", "s3cret");
     },
     true, TLoginFailure::None, "none", ""},
    {"StartTlsRequiredButCapaRefused", TTlsMode::StartTls, false,
     [](TFakeTransport& f) { f.ExpectClient("CAPA\r\n").Server("-ERR unknown command\r\n"); }, false,
     TLoginFailure::StlsNotOffered, "none", "unknown command"},
    {"StartTlsRequiredButNotOffered", TTlsMode::StartTls, false, [](TFakeTransport& f) { f.Capa(); }, false,
     TLoginFailure::StlsNotOffered, "none", ""},
    {"TlsSeenBeforeAndNotOfferedNow", TTlsMode::Auto, true, [](TFakeTransport& f) { f.Capa(); }, false,
     TLoginFailure::TlsWithdrawn, "none", ""},
    {"NoneNeverAsksForTls", TTlsMode::None, true, [](TFakeTransport& f) { f.UserPass("joe", "s3cret"); },
     true, TLoginFailure::None, "none", ""},
    {"PassRefusedKeepsTheServersWords", TTlsMode::Auto, false,
     [](TFakeTransport& f) {
         f.Capa().ExpectClient("USER joe\r\n").Server("+OK\r\n").ExpectClient("PASS s3cret\r\n")
             .Server("-ERR [AUTH] Authentication failed.\r\n");
     },
     false, TLoginFailure::PassRefused, "none", "[AUTH] Authentication failed."},
};

// INSTANTIATE_TEST_SUITE_P registers these as Cases/Pop3Stls, so the plain TESTs named Pop3Stls
// below form a separate suite and the two fixture types do not clash.
class Pop3Stls : public testing::TestWithParam<TDialogueCase> {};

TEST_P(Pop3Stls, Dialogue) {
    const TDialogueCase& c = GetParam();
    TFakeTransport fake;
    fake.Greeting();
    c.Script(fake);
    if (c.LoggedIn) fake.Quit();
    auto pop = Client(fake, c.Mode);
    pop->TlsSeenBefore = c.TlsSeenBefore;
    pop->Connect();
    // In these rows Connect sees nothing but a good greeting. CAPA, STLS and the checks on them
    // belong to Login, so a failure here would make the rest meaningless.
    ASSERT_FALSE(pop->Failed);

    EXPECT_EQ(pop->Login(), c.LoggedIn);

    EXPECT_EQ(pop->LoginFailure, c.Failure);
    EXPECT_EQ(pop->Protection, c.Protection);
    if (c.LoggedIn) {
        pop->Quit();
    } else {
        EXPECT_EQ(pop->LastReply, c.LastReply);
        EXPECT_FALSE(pop->Connected) << "a refused session is closed";
        // PassRefused is the one refusal in the table that comes after USER has been sent.
        if (c.Failure != TLoginFailure::PassRefused) {
            EXPECT_EQ(fake.ClientBytes().find("USER"), std::string::npos) << "nothing of the login was sent";
        }
    }
    // ClientBytes would also hold a PASS sent over TLS, so the check uses the bytes sent in the
    // clear. The certificate row is named separately because its Protection is "none".
    if (std::string(c.Protection) != "none" || c.Failure == TLoginFailure::Certificate) {
        EXPECT_EQ(fake.ClearClientBytes().find("PASS"), std::string::npos) << "the password went in the clear";
    }
    if (c.Failure == TLoginFailure::Certificate) {
        EXPECT_EQ(pop->CertificateProblems, std::vector<TCertificateProblem>{TCertificateProblem::SelfSigned});
        EXPECT_EQ(pop->RefusedCertificate, "DER");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pop3Stls, testing::ValuesIn(DialogueCases),
                         [](const testing::TestParamInfo<TDialogueCase>& info) { return info.param.Name; });

struct TOpenCase {
    const char* Name;
    TTlsMode Mode;
    const char* Port;
    bool Implicit;
};

// Which connections start with TLS; none of them asks for CAPA before the login over TLS.
TEST(Pop3Stls, ImplicitTlsByChoiceOrPort) {
    // Port 995 switches Auto to TLS from the first byte, Implicit does so even on 110, and None
    // stays in the clear even on 995.
    const TOpenCase cases[] = {
        {"AutoOn995", TTlsMode::Auto, "995", true},
        {"ImplicitOnAnyPort", TTlsMode::Implicit, "110", true},
        {"NoneOn995", TTlsMode::None, "995", false},
    };
    for (const TOpenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeTransport fake;
        fake.Greeting().UserPass("joe", "s3cret").Quit();
        auto pop = Client(fake, c.Mode, c.Port);
        // The pins are handed to the transport in the NoneOn995 row too, where no TLS is used.
        pop->PinnedCertificates = {"PIN"};
        pop->Connect();
        ASSERT_TRUE(pop->Login());
        EXPECT_EQ(fake.Opens().at(0).ImplicitTls, c.Implicit);
        EXPECT_EQ(fake.Opens().at(0).VerifyName, "mail.example.com");
        EXPECT_EQ(fake.Opens().at(0).PinnedCertificates, std::vector<std::string>{"PIN"});
        // TLS from the start is reported as "tls", an upgraded connection as "stls".
        EXPECT_EQ(pop->Protection, c.Implicit ? "tls" : "none");
        pop->Quit();
    }
}

// With implicit TLS the certificate is judged while connecting, so Connect itself sets Failed and
// LoginFailure and no Login call is needed. Both problems are kept, in the order given.
TEST(Pop3Stls, RefusedCertificateOnImplicitTls) {
    TFakeTransport fake;
    fake.RefuseCertificate({TCertificateProblem::NameMismatch, TCertificateProblem::Expired}, "DER");
    auto pop = Client(fake, TTlsMode::Auto, "995");
    pop->Connect();
    EXPECT_TRUE(pop->Failed);
    EXPECT_EQ(pop->LoginFailure, TLoginFailure::Certificate);
    EXPECT_EQ(pop->CertificateProblems,
              (std::vector<TCertificateProblem>{TCertificateProblem::NameMismatch, TCertificateProblem::Expired}));
    EXPECT_EQ(pop->RefusedCertificate, "DER");
}

} // namespace
