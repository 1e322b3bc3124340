// Dialogue tests of the password's form: UTF-8 first, windows-1250 once more on the same
// connection where the server refuses the first and takes another USER.
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using pop3::TLoginFailure;
using pop3::TPasswordForm;
using pop3::TVopPOP;
using testsupport::TFakeTransport;

namespace {

// Replays one scripted login per table row and checks which form of the password goes out, in
// which order and how often. A row names the form to try first, the server's side of the dialogue
// and the expected outcome. The test body plays it through a fake transport and collects what the
// client reports as sent. A second PASS appears only where the password has two different forms,
// the refusal is not about a busy mailbox and the server accepts another USER.
const std::string Utf8 = "Sn\xC4\x9B\xC5\xBE" "enka";  // Sněženka
// The literal is split because a hex escape takes in every hex digit that follows it, and the "e"
// of "enka" is one.
const std::string Cp1250 = "Sn\xEC\x9E" "enka";         // the same in windows-1250

struct TPasswordCase {
    const char* Name;
    std::string Password; // UTF-8
    // The caller chooses the starting form, for instance one remembered from an earlier login; the
    // other form is the fallback.
    TPasswordForm First;
    std::function<void(TFakeTransport&)> Script; // after the greeting and CAPA
    bool LoggedIn;
    // Compared only when the login succeeds; in the failing rows it is a filler.
    TPasswordForm Accepted;
    std::vector<std::string> Transcript; // PASS lines as the transcript shows them
};

const TPasswordCase PasswordCases[] = {
    {"Utf8Taken", Utf8, TPasswordForm::Utf8,
     [](TFakeTransport& f) { f.UserPass("jana", Utf8); }, true, TPasswordForm::Utf8, {"PASS ****\r\n"}},
    {"Windows1250OnTheSecondTry", Utf8, TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         // USER has to be sent again before the second PASS, since the refusal undoes the first
         // one.
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS " + Utf8 + "\r\n")
             .Server("-ERR [AUTH] Authentication failed\r\n").UserPass("jana", Cp1250);
     },
     true, TPasswordForm::Windows1250, {"PASS ****\r\n", "PASS **** (windows-1250)\r\n"}},
    {"RememberedWindows1250FirstThenUtf8", Utf8, TPasswordForm::Windows1250,
     [](TFakeTransport& f) {
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS " + Cp1250 + "\r\n")
             .Server("-ERR [AUTH] Authentication failed\r\n").UserPass("jana", Utf8);
     },
     true, TPasswordForm::Utf8, {"PASS **** (windows-1250)\r\n", "PASS ****\r\n"}},
    {"BothRefused", Utf8, TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         // The two refusals carry different words so that the test can tell which of them
         // LastReply keeps.
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS " + Utf8 + "\r\n")
             .Server("-ERR [AUTH] first\r\n").ExpectClient("USER jana\r\n").Server("+OK\r\n")
             .ExpectClient("PASS " + Cp1250 + "\r\n").Server("-ERR [AUTH] second\r\n");
     },
     false, TPasswordForm::Utf8, {"PASS ****\r\n", "PASS **** (windows-1250)\r\n"}},
    {"ServerClosesAfterTheRefusal", Utf8, TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         // The connection ends after the first refusal, so the other form has no way to go out and
         // the transcript holds one PASS line.
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS " + Utf8 + "\r\n")
             .Server("-ERR [AUTH] first\r\n").ServerClose();
     },
     false, TPasswordForm::Utf8, {"PASS ****\r\n"}},
    {"AnotherUserRefused", Utf8, TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         // The second USER does go out, but its refusal stops the retry before another PASS.
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS " + Utf8 + "\r\n")
             .Server("-ERR [AUTH] first\r\n").ExpectClient("USER jana\r\n").Server("-ERR one try only\r\n");
     },
     false, TPasswordForm::Utf8, {"PASS ****\r\n"}},
    // A busy mailbox says nothing about the form (RFC 3206).
    {"InUseIsNotRetried", Utf8, TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         // The script ends here: a second USER would meet no expected line.
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS " + Utf8 + "\r\n")
             .Server("-ERR [IN-USE] first\r\n");
     },
     false, TPasswordForm::Utf8, {"PASS ****\r\n"}},
    {"AsciiIsSentOnce", "tajne", TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         // Plain ASCII is the same in both encodings, so a retry would only repeat the refused
         // password.
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n").ExpectClient("PASS tajne\r\n").Server("-ERR no\r\n");
     },
     false, TPasswordForm::Utf8, {"PASS ****\r\n"}},
    // Letters windows-1250 cannot hold have one form only.
    {"NoWindows1250Form", "\xE2\x82\xAC\xE2\x98\x83", TPasswordForm::Utf8,
     [](TFakeTransport& f) {
         f.ExpectClient("USER jana\r\n").Server("+OK\r\n")
             .ExpectClient("PASS \xE2\x82\xAC\xE2\x98\x83\r\n").Server("-ERR no\r\n");
     },
     false, TPasswordForm::Utf8, {"PASS ****\r\n"}},
};

class PasswordForm : public testing::TestWithParam<TPasswordCase> {};

TEST_P(PasswordForm, GoesOutAsTheServerTakesIt) {
    const TPasswordCase& c = GetParam();
    TFakeTransport fake;
    fake.Greeting().Capa();
    c.Script(fake);
    TVopPOP pop(fake.MakeTransport());
    pop.Host = "10.0.0.1";
    pop.UserId = "jana";
    pop.UserPasswd = c.Password;
    pop.PasswordForm = c.First;
    std::vector<std::string> passLines;
    std::string transcript;
    pop.OnSendTextToSocket = [&](void*, const std::string& line) {
        transcript += line;
        // Only the PASS lines go into the list, while the transcript keeps every line for the leak
        // check at the end.
        if (line.starts_with("PASS")) passLines.push_back(line);
    };
    pop.Connect();
    EXPECT_EQ(pop.Login(), c.LoggedIn);
    if (c.LoggedIn) {
        EXPECT_EQ(pop.AcceptedPasswordForm, c.Accepted);
    } else {
        // This holds in every failing row, even where the server closed the connection or refused
        // the second USER: the first refused PASS decides the reason.
        EXPECT_EQ(pop.LoginFailure, TLoginFailure::PassRefused);
        EXPECT_FALSE(pop.LastReply.empty());
        EXPECT_EQ(pop.LastReply.find("second"), std::string::npos) << "the first refusal is the one to show";
    }
    EXPECT_EQ(passLines, c.Transcript);
    // Both forms of the name share the ASCII tail "enka", so one search finds a leak in either
    // encoding.
    EXPECT_EQ(transcript.find("enka"), std::string::npos);
}

// The row's Name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PasswordForm, testing::ValuesIn(PasswordCases),
                         [](const testing::TestParamInfo<TPasswordCase>& info) { return info.param.Name; });

} // namespace
