/*
 * Checks how finished account records become the exit code, the tab-separated text and the JSON of
 * a command-line check. No server is involved: the tests fill the engine's accounts and headers by
 * hand, as a pass would leave them, and hand the engine to the formatting functions. Most
 * expectations concern precedence between outcomes and the encoding of bytes that came from a
 * server. The last tests cover an accounts file that cannot be read and control characters in
 * server text.
 */
#include "engine/CheckCli.h"

#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <sstream>

using namespace engine;

namespace {

// Registered before main, ahead of the first test.
const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_CheckCliTest");

// Builds a record as a pass leaves it. Checked, Error and Status are set independently, because a
// real account can carry an old Status with a new Error. The password is a marker that the output
// is searched for.
TAccount Outcome(bool checked, bool error, std::uint8_t status, const char* errorText = "") {
    TAccount a{};
    SetFieldText(a.Server, "pop.example.cz");
    SetFieldText(a.UserName, "jana");
    SetFieldText(a.Password, "never-shown");
    a.Active = 1;
    a.Checked = checked;
    a.Error = error;
    a.Status = status;
    SetFieldText(a.ErrorText, errorText);
    return a;
}

} // namespace

TEST(CheckCli, StatesAndExitCodes) {
    struct Case {
        const char* name;
        TAccounts accounts;
        std::vector<std::string> states;
        int exitCode;
    };
    // Failure (2) outweighs new mail (1), which outweighs nothing new (0), and an account not
    // checked adds nothing whatever its Status says. In the last case Error decides over a Status
    // of new mail.
    const Case cases[] = {
        {"no accounts", {}, {}, 0},
        {"nothing new", {Outcome(true, false, asNone)}, {"nothing new"}, 0},
        {"new mail", {Outcome(true, false, asNone), Outcome(true, false, asNewMail)}, {"nothing new", "new mail"}, 1},
        {"failure outweighs new mail",
         {Outcome(true, false, asNewMail), Outcome(true, true, asError)}, {"new mail", "error"}, 2},
        // A result kept from an earlier run in the file is not this run's news or failure.
        {"unchecked accounts count for nothing",
         {Outcome(false, false, asNewMail), Outcome(false, false, asError)}, {"not checked", "not checked"}, 0},
        {"the header load can fail an account whose pass found news",
         {Outcome(true, true, asNewMail)}, {"error"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> states;
        for (const TAccount& a : c.accounts)
            states.push_back(AccountState(a));
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(CheckExitCode(c.accounts), c.exitCode);
    }
}

TEST(CheckCli, TextLinesAreUtf8AndCarryTheErrorText) {
    TDrelvanEngine engine;
    TAccount accented = Outcome(true, false, asNewMail);
    SetFieldText(accented.Server, "po\x9Ata.cz"); // windows-1250 "pošta.cz"
    accented.MsgCount = 3;
    accented.BlockedCount = 1;
    // Four lines for four situations: news, an error with its own text, an error without text,
    // which gets a general sentence, and an account left alone. The last column is "-" because no
    // session ran on this engine.
    engine.FAccounts = {accented, Outcome(true, true, asError, "Windows socket error: Connection reset (104), on API 'recv'"),
                        Outcome(true, true, asError), Outcome(false, false, asNone)};
    EXPECT_EQ(FormatCheckText(engine),
              "pošta.cz\tjana\t3\t1\tnew mail\t-\n"
              "pop.example.cz\tjana\t0\t0\terror: Windows socket error: Connection reset (104), on API 'recv'\t-\n"
              "pop.example.cz\tjana\t0\t0\terror: Nelze se připojit k serveru. Zkontrolujte nastavení.\t-\n"
              "pop.example.cz\tjana\t0\t0\tnot checked\t-\n");
    EXPECT_EQ(FormatCheckText(engine).find("never-shown"), std::string::npos);
}

TEST(CheckCli, JsonIsValidUtf8WithHeadersPerAccount) {
    TDrelvanEngine engine;
    engine.FAccounts = {Outcome(true, false, asNewMail), Outcome(true, true, asError)};
    engine.FAccounts[0].MsgCount = 2;
    TMsgHeader h;
    h.AccountIndex = 0;
    h.MsgIndex = 1;
    // The two encodings stand in one header on purpose: From has to be read as windows-1250 and
    // Subject as UTF-8, so the choice is made for each field and not for the whole header.
    h.From = "Ji\xF8\xED <jiri@example.cz>"; // windows-1250 bytes
    h.Subject = "P\xC5\x99\xC3\xAD" "loha";        // UTF-8 bytes
    h.Date = "Tue, 2 Jan 2024 09:30:00 +0100";
    h.Size = 2048;
    h.HasAttachment = true;
    h.Blocked = true;
    engine.FMsgHeaders = {h};
    const nlohmann::json report = nlohmann::json::parse(FormatCheckJson(engine));
    EXPECT_EQ(report["exit_code"], 2);
    EXPECT_EQ(report["failed"], true);
    EXPECT_EQ(report["new_mail"], false);
    const auto& headers = report["accounts"][0]["headers"];
    ASSERT_EQ(headers.size(), 1u);
    // The report counts messages from 1 as POP3 does, so MsgIndex 1 becomes number 2.
    EXPECT_EQ(headers[0]["number"], 2);
    EXPECT_EQ(headers[0]["from"], "Jiří <jiri@example.cz>");
    EXPECT_EQ(headers[0]["subject"], "Příloha");
    EXPECT_EQ(headers[0]["size"], 2048);
    EXPECT_EQ(headers[0]["attachment"], true);
    EXPECT_EQ(headers[0]["blocked"], true);
    // The "error" key exists just for a failed account, while "headers" is present for both, empty
    // where nothing was loaded.
    EXPECT_FALSE(report["accounts"][0].contains("error"));
    EXPECT_EQ(report["accounts"][1]["error"], "Nelze se připojit k serveru. Zkontrolujte nastavení.");
    EXPECT_TRUE(report["accounts"][1]["headers"].empty());
}

TEST(CheckCli, UnreadableAccountsFileFails) {
    TDrelvanEngine engine;
    engine.FAccountsFile = "/proc"; // a folder: reading it fails
    std::ostringstream out, err;
    EXPECT_EQ(RunCheckCommand(engine, false, out, err), CheckExitFailed);
    EXPECT_NE(err.str().find("I/O error"), std::string::npos);
    // A script reading stdout gets no half-written report; the reason goes to the error stream.
    EXPECT_TRUE(out.str().empty());
}

TEST(CheckCli, ControlCharactersReachTheTerminalEscapedOrMarked) {
    // A subject or server reply can carry terminal controls; U+009B alone starts a sequence.
    const std::string mark = "\xEF\xBF\xBD"; // U+FFFD
    // Tab and line break separate the columns and lines of the plain output, so one sent by a
    // server would shift them. One mark replaces one control character: CR and LF give two, while
    // the two bytes of U+009B give one.
    const struct Case {
        const char* name;
        std::string bytes; // as the server sent them
        std::string text;  // the same as UTF-8 text, what JSON readers get back
        std::string plain; // what the plain output shows
    } cases[] = {
        {"C1 CSI in UTF-8 (erase line)", "a\xC2\x9BKz", "a\xC2\x9BKz", "a" + mark + "Kz"},
        {"C1 next line", "a\xC2\x85z", "a\xC2\x85z", "a" + mark + "z"},
        {"escape sequence and bell", "a\x1B]0;x\x07z", "a\x1B]0;x\x07z",
         "a" + mark + "]0;x" + mark + "z"},
        {"line break and tab", "a\r\nb\tc", "a\r\nb\tc", "a" + mark + mark + "b" + mark + "c"},
        {"delete", "a\x7Fz", "a\x7Fz", "a" + mark + "z"},
        // Not UTF-8, so windows-1250, where 0x9B is a quotation mark.
        {"windows-1250 byte 0x9B", "a\x9Bz", "a\xE2\x80\xBAz", "a\xE2\x80\xBAz"},
        {"Czech letters stay", "P\xC5\x99\xC3\xADloha", "P\xC5\x99\xC3\xADloha",
         "P\xC5\x99\xC3\xADloha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDrelvanEngine engine;
        // The same bytes go into the error text and the subject, so a single case covers the plain
        // output and both JSON fields.
        engine.FAccounts = {Outcome(true, true, asError, c.bytes.c_str())};
        TMsgHeader h;
        h.AccountIndex = 0;
        h.Subject = c.bytes;
        engine.FMsgHeaders = {h};

        EXPECT_EQ(FormatCheckText(engine), "pop.example.cz\tjana\t0\t0\terror: " + c.plain + "\t-\n");

        const std::string json = FormatCheckJson(engine);
        // The raw text is scanned before parsing, since the parser turns escapes back into the
        // characters and would hide a control that was never escaped. Line breaks are allowed as
        // the report's own layout.
        for (std::size_t i = 0; i < json.size(); ++i) {
            const auto byte = static_cast<unsigned char>(json[i]);
            // Zero stands for the byte after the last one. In UTF-8, 0xC2 followed by 0x80 to 0x9F
            // is a C1 control.
            const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
            EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F ||
                         (byte == 0xC2 && next >= 0x80 && next <= 0x9F))
                << "raw control at " << i;
        }
        const nlohmann::json report = nlohmann::json::parse(json);
        EXPECT_EQ(report["accounts"][0]["headers"][0]["subject"], c.text);
        EXPECT_EQ(report["accounts"][0]["error"], c.text);
    }
}
