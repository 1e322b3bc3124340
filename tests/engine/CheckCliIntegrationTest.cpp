// `drelvan --check` run as a program against a real POP3 server, in a profile of its own.
#include "engine/Accounts.h"

#include "tests/support/DovecotServer.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace engine;

namespace {

// Initialised before main, since GoogleTest needs its environments registered before the tests
// start.
const auto* const QtEnvironment =
    testsupport::AddQtEnvironment<QCoreApplication>("test_CheckCliIntegrationTest");

// The exit code stays -1 for a run that hung, did not start or crashed. No case expects -1, so
// such a run fails the comparison and cannot pass for an ordinary exit.
struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as stored, so two reads can be compared exactly. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CheckCliIntegration : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. "empty" holds no mail and "full"
    // starts with two messages, so the counts expected below begin at 2 and grow with each
    // delivery. The second message is multipart/mixed, which is what the attachment flag of the
    // JSON report is checked against.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(testsupport::TDovecotServer::Available(&why)) << why;
        ASSERT_TRUE(Home.isValid());
        Dovecot.AddUser("empty", "pw-empty");
        Dovecot.AddUser("full", "pw-full");
        Dovecot.AddMessage("full", "From: Bob <bob@example.cz>\r\nSubject: Lunch\r\n"
                                   "Date: Tue, 2 Jan 2024 09:30:00 +0100\r\n\r\nAt noon?\r\n");
        Dovecot.AddMessage("full", "From: Spammer <deals@spam.example>\r\nSubject: Offer\r\n"
                                   "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n");
        Dovecot.Start();
    }

    TAccount Account(const std::string& user, const std::string& password) const {
        TAccount a{};
        SetFieldText(a.Server, "127.0.0.1");
        SetFieldText(a.UserName, user);
        SetFieldText(a.Password, password);
        a.Active = 1;
        a.Interval = 10;
        // The port comes from the running server, so this is called after SetUp has started it.
        a.Port = Dovecot.Port();
        return a;
    }

    // The profile folder is HOME (its Desktop's parent); the file is named after the program.
    std::string AccountsFile() const { return Home.filePath("drelvan.dlv").toStdString(); }

    // XDG_DESKTOP_DIR as user-dirs.dirs gives it ("" for none), in the file's own syntax.
    void SetDesktopDir(const std::string& value) {
        // The stream creates a missing file but no missing folder, hence mkpath first. Truncation
        // makes each call replace the previous entry, and an empty value leaves a file without
        // one.
        QDir(Home.path()).mkpath(".config");
        std::ofstream dirs(Home.filePath(".config/user-dirs.dirs").toStdString(), std::ios::trunc);
        if (!value.empty())
            dirs << "XDG_DESKTOP_DIR=\"" << value << "\"\n";
    }

    // Runs the built program to its end and collects what it printed. HOME and the XDG folders
    // point into the temporary profile, so the user's own files stay out of the test, while
    // whatever one run stores is there for the next run of the same test.
    TRun Run(const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", Home.path());
        env.insert("XDG_CONFIG_HOME", Home.filePath(".config"));
        env.insert("XDG_DATA_HOME", Home.filePath(".local/share"));
        env.insert("XDG_CACHE_HOME", Home.filePath(".cache"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(DRELVAN_BINARY_DIR "/app/drelvan"), args);
        TRun run;
        // A program that failed to start ends up here too, not just one that exceeds 60 seconds.
        // The second wait lets the killed process end before its QProcess is destroyed.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "drelvan did not finish";
            return run;
        }
        // After a crash QProcess has no valid exit code, so -1 takes its place.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    QTemporaryDir Home;
    testsupport::TDovecotServer Dovecot;
};

} // namespace

TEST_F(CheckCliIntegration, ExitCodesAndLines) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> accounts; // user, password
        std::string deliver; // a message that arrives in "full" before the run
        int exitCode;
        std::vector<std::string> lines;
    };
    // The runs share the profile: each compares with the ids the runs before it saw.
    const std::string arrival = "From: Eva <eva@example.cz>\r\nSubject: Hi\r\n\r\nx\r\n";
    // The order of the cases matters. The second makes the two messages of "full" known, the third
    // delivers one more (3 messages, exit code 1), and the fourth another (4 messages). There the
    // refused login of "empty" raises the exit code to 2, although "full" has new mail in the same
    // run.
    const Case cases[] = {
        {"nothing new", {{"empty", "pw-empty"}}, "", 0, {"127.0.0.1\tempty\t0\t0\tnothing new\tcleartext"}},
        {"a mailbox seen for the first time is taken in silently",
         {{"empty", "pw-empty"}, {"full", "pw-full"}}, "", 0,
         {"127.0.0.1\tempty\t0\t0\tnothing new\tcleartext", "127.0.0.1\tfull\t2\t0\tnothing new\tcleartext"}},
        {"new mail", {{"empty", "pw-empty"}, {"full", "pw-full"}}, arrival, 1,
         {"127.0.0.1\tempty\t0\t0\tnothing new\tcleartext", "127.0.0.1\tfull\t3\t0\tnew mail\tcleartext"}},
        {"one account fails", {{"full", "pw-full"}, {"empty", "wrong"}}, arrival, 2,
         {"127.0.0.1\tfull\t4\t0\tnew mail\tcleartext",
          // The server's own words follow the reason.
          "127.0.0.1\tempty\t0\t0\terror: Server odmítl přihlášení. Server: [AUTH] Authentication failed.\tcleartext"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAccounts accounts;
        for (const auto& [user, password] : c.accounts)
            accounts.push_back(Account(user, password));
        // Writing the accounts anew for each case does not make a mailbox unknown again: the third
        // case still finds just its own arrival new.
        SaveAccounts(AccountsFile(), accounts);
        if (!c.deliver.empty()) Dovecot.AddMessage("full", c.deliver);
        const std::string before = ReadFile(AccountsFile());

        const TRun run = Run({"--check"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::string expected;
        for (const std::string& line : c.lines)
            expected += line + "\n";
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(ReadFile(AccountsFile()), before) << "the accounts file is never written";
        for (const auto& account : c.accounts) {
            EXPECT_EQ(run.out.find(account.second), std::string::npos) << "password printed";
            EXPECT_EQ(run.err.find(account.second), std::string::npos) << "password printed";
        }
    }
}

// Three runs over one mailbox: the first takes its two messages as known, the second finds Eva's
// as new, and the third has nothing left to tell. The inactive account must still appear in the
// report, marked as not checked.
TEST_F(CheckCliIntegration, JsonReportWithHeaders) {
    TAccount inactive = Account("empty", "pw-empty");
    inactive.Active = 0;
    TAccount blocking = Account("full", "pw-full");
    SetWordText(blocking.BlockedSenders[0], "spam.example");
    blocking.BlockedSenders[0].Enabled = 1;
    SaveAccounts(AccountsFile(), {blocking, inactive});

    const TRun first = Run({"--check", "--json"});
    ASSERT_EQ(first.exitCode, 0) << first.err << "a mailbox seen for the first time holds nothing new";
    // parse throws on malformed output, so broken JSON fails the test at this point.
    EXPECT_EQ(nlohmann::json::parse(first.out)["accounts"][0]["new"], 0);
    Dovecot.AddMessage("full", "From: Eva <eva@example.cz>\r\nSubject: Hi\r\n\r\nx\r\n");

    const TRun run = Run({"--check", "--json"});
    ASSERT_EQ(run.exitCode, 1) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["exit_code"], 1);
    EXPECT_EQ(report["new_mail"], true);
    EXPECT_EQ(report["failed"], false);
    // Asserted before indexing, because operator[] on a const JSON array does not check its
    // bounds.
    ASSERT_EQ(report["accounts"].size(), 2u);
    const auto& full = report["accounts"][0];
    EXPECT_EQ(full["server"], "127.0.0.1");
    EXPECT_EQ(full["user"], "full");
    EXPECT_EQ(full["state"], "new mail");
    EXPECT_EQ(full["messages"], 3);
    EXPECT_EQ(full["new"], 1);
    // The blocked message is one of the two already known, so blocked and new are counted
    // independently: 3 messages, 1 new, 1 blocked.
    EXPECT_EQ(full["blocked"], 1);
    ASSERT_EQ(full["headers"].size(), 3u);
    const auto& lunch = full["headers"][0];
    EXPECT_EQ(lunch["number"], 1);
    EXPECT_EQ(lunch["from"], "Bob <bob@example.cz>");
    EXPECT_EQ(lunch["subject"], "Lunch");
    EXPECT_EQ(lunch["date"], "Tue, 2 Jan 2024 09:30:00 +0100");
    EXPECT_GT(lunch["size"].get<int>(), 0);
    EXPECT_EQ(lunch["attachment"], false);
    EXPECT_EQ(lunch["blocked"], false);
    EXPECT_EQ(lunch["new"], false);
    const auto& offer = full["headers"][1];
    EXPECT_EQ(offer["attachment"], true);
    EXPECT_EQ(offer["blocked"], true);
    EXPECT_EQ(offer["new"], false);
    EXPECT_EQ(full["headers"][2]["subject"], "Hi");
    EXPECT_EQ(full["headers"][2]["new"], true);
    const auto& skipped = report["accounts"][1];
    EXPECT_EQ(skipped["state"], "not checked");
    EXPECT_EQ(skipped["checked"], false);
    EXPECT_EQ(skipped["new"], 0);
    EXPECT_TRUE(skipped["headers"].empty());
    EXPECT_EQ(run.out.find("pw-full"), std::string::npos);

    const TRun again = Run({"--check", "--json"});
    EXPECT_EQ(again.exitCode, 0) << "seen by the run before";
}

TEST_F(CheckCliIntegration, UsageAndMissingFile) {
    struct Case {
        QStringList args;
        int exitCode;
    };
    const Case cases[] = {
        {{"--json"}, 64}, {{"--check", "--verbose"}, 64}, {{"--check", "--check"}, 64},
        {{"--check"}, 0}, // no accounts file: nothing to check
    };
    for (const Case& c : cases) {
        const TRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        if (c.exitCode == 64) {
            EXPECT_NE(run.err.find("usage: drelvan --check [--json]"), std::string::npos);
            // One line break in all means the usage message is a single line with nothing else on
            // stderr.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        }
    }
    // Neither a usage error nor a check without accounts may leave an accounts file behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(AccountsFile())));
}

TEST_F(CheckCliIntegration, AccountsFileIsBesideTheDesktopFolder) {
    struct Case {
        const char* desktop;  // XDG_DESKTOP_DIR
        const char* folder;   // where the accounts file is looked for, below HOME
    };
    const Case cases[] = {
        {"", ""},                   // the default $HOME/Desktop
        {"$HOME/Plocha", ""},
        {"$HOME/work/Desktop", "work"},
        {"$HOME", ""},              // no desktop folder of its own: not the parent of HOME
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        SetDesktopDir(c.desktop);
        const QString folder = Home.filePath(c.folder);
        QDir().mkpath(folder);
        const std::string file = (folder + "/drelvan.dlv").toStdString();
        SaveAccounts(file, {Account("empty", "pw-empty")});
        const TRun run = Run({"--check"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The printed line is the real proof of the folder. A run that finds no accounts file also
        // ends with exit code 0, but it has no account to print.
        EXPECT_EQ(run.out, "127.0.0.1\tempty\t0\t0\tnothing new\tcleartext\n") << run.err;
        // Three of the cases use HOME itself. A file left there could answer for a run that looked
        // in the wrong folder.
        QFile::remove(QString::fromStdString(file));
    }
}
