// Where an account's password comes from: the file, or the keyring when its field is empty.
#include "engine/Passwords.h"

#include "engine/Engine.h"
#include "engine/Settings.h"
#include "mail/ByteText.h"
#include "platform/KeyringDouble.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <utility>

#include <QCoreApplication>

using namespace engine;
using platform::TKeyringDouble;
using platform::TKeyringStatus;
using testsupport::TFakeTransport;

namespace {

const auto* const QtEnvironment = testsupport::AddQtEnvironment<QCoreApplication>("test_PasswordsTest");

// Leaving out the password gives an empty field, which is what sends the lookup to the keyring.
TAccount Account(const std::string& server, const std::string& user, const std::string& password = {}) {
    TAccount a{};
    SetFieldText(a.Server, server);
    SetFieldText(a.UserName, user);
    SetFieldText(a.Password, password);
    a.Active = true;
    a.Port = 110;
    return a;
}

// Its letters lie outside ASCII, so a password sent or stored in the wrong encoding would show.
const QString Czech = QStringLiteral("kůň-Ďábel");

// The server is trimmed, lowered in case, freed of a closing dot and put into its ASCII form. The
// user is trimmed as well, so small differences in typing do not lead to a second entry.
TEST(KeyringEntryOfAnAccount, OneKeyHoweverTheServerWasTyped) {
    struct Case {
        const char* server;
        std::uint16_t port;
        const char* key;
    } cases[] = {
        {" Pop.Example.CZ ", 995, "pop.example.cz"},
        {"pop.example.cz.", 110, "pop.example.cz"},
        {"po\x9A" "ta.cz", 0, "xn--pota-h6a.cz"}, // windows-1250 "pošta.cz"
        {"po\xC5\xA1ta.cz", 110, "xn--pota-h6a.cz"},    // the same typed as UTF-8
    };
    for (const Case& c : cases) {
        TAccount a = Account(c.server, " jana ");
        a.Port = c.port;
        const platform::TKeyringEntry entry = KeyringEntry(a);
        EXPECT_EQ(entry.Server, QString::fromUtf8(c.key)) << c.server;
        // A port of 0 becomes 110, the standard POP3 port; 995 and 110 stay as they are.
        EXPECT_EQ(entry.Port, c.port == 0 ? 110 : c.port);
        EXPECT_EQ(entry.User, QStringLiteral("jana"));
        EXPECT_EQ(entry.Label(), QStringLiteral("Drelvan: jana@") + QString::fromUtf8(c.key));
        // The stores of TLS marks and pins key the same server by the same value.
        const TAccountAddress address(a);
        EXPECT_EQ(address.Name, entry.Server);
        EXPECT_EQ(address.ServerKey, ServerKey(QString::fromUtf8(c.key), entry.Port));
        // Unlike the key, this keeps the letter case and bytes as typed and loses just the outer
        // blanks: " Pop.Example.CZ " gives "Pop.Example.CZ".
        EXPECT_EQ(address.HostBytes, mail::Trim(c.server));
    }
}

TEST(LoginPasswordOf, AnAccountTakesItFromWhereItLives) {
    struct Case {
        const char* name;
        std::string fileField;
        TKeyringStatus keyring;
        bool stored;
        // Whether the lookup worked, not whether a password was found: a readable keyring without
        // an entry gives true and an empty text.
        bool ok;
        // Text from the file field is converted from windows-1250, so the byte 9A comes out as C5
        // A1, "š".
        std::string utf8;
        const char* error;
    } cases[] = {
        {"file password, keyring not asked", "p\xF8\xED" "li\x9A", TKeyringStatus::Locked, true, true,
         "p\xC5\x99\xC3\xAD" "li\xC5\xA1", nullptr},
        {"keyring entry", "", TKeyringStatus::Ok, true, true, Czech.toStdString(), nullptr},
        {"no entry: no password", "", TKeyringStatus::Ok, false, true, "", nullptr},
        {"locked", "", TKeyringStatus::Locked, true, false, "", KeyringLockedText},
        {"no service", "", TKeyringStatus::NoService, true, false, "", NoKeyringText},
    };
    for (const Case& c : cases) {
        TKeyringDouble keyring;
        const TAccount a = Account("pop.cz", "jan", c.fileField);
        // The first case stores an entry too, different from the file's text, so taking the wrong
        // one of the two would be noticed.
        if (c.stored) keyring.Entries.emplace_back(KeyringEntry(a), Czech);
        keyring.Status = c.keyring;
        const TLoginPassword password = LoginPassword(a, &keyring);
        EXPECT_EQ(password.Ok, c.ok) << c.name;
        EXPECT_EQ(password.Utf8, c.utf8) << c.name;
        EXPECT_EQ(password.ErrorText, c.error ? c.error : "") << c.name;
        // The keyring may be asked exactly when the file field is empty. In the first case it is
        // even locked, which must not matter.
        EXPECT_EQ(keyring.Calls.isEmpty(), !c.fileField.empty()) << c.name;
    }
}

// A check pass with the keyring: its password goes out as UTF-8; a keyring that cannot be read
// leaves the account in error without a connection, and the file and keyring as they were.
TEST(CheckWithKeyring, LogsInWithTheKeyringsPasswordOrNotAtAll) {
    // The count rule: the check asks STAT and LAST only.
    const bool countRule = std::exchange(Settings.ReportCountChanges, true);
    struct Case {
        TKeyringStatus status;
        const char* error;
    } cases[] = {{TKeyringStatus::Ok, nullptr},
                 {TKeyringStatus::Locked, KeyringLockedText},
                 {TKeyringStatus::NoService, NoKeyringText}};
    for (const Case& c : cases) {
        TFakeTransport fake;
        // Only the readable keyring gets a scripted conversation, with the password expected as
        // UTF-8. The other two cases must end before anything is sent.
        if (c.status == TKeyringStatus::Ok) fake.Greeting().Login("jan", Czech.toStdString()).Stat(1).Last(0).Quit();
        TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
        TKeyringDouble keyring;
        engine.SetKeyring(&keyring);
        engine.FAccounts = {Account("pop.cz", "jan")};
        // The entry is keyed from the engine's own account, so the lookup during the check arrives
        // at the same key.
        keyring.Entries.emplace_back(KeyringEntry(engine.FAccounts[0]), Czech);
        keyring.Status = c.status;
        engine.CheckMailboxes();
        const TAccount& a = engine.FAccounts[0];
        // Nothing of the script may be left over, so in the first case the session ran through to
        // its QUIT.
        EXPECT_TRUE(fake.Done());
        if (c.error == nullptr) {
            EXPECT_FALSE(a.Error);
            EXPECT_EQ(a.MsgCount, 1);
        } else {
            EXPECT_TRUE(a.Error);
            EXPECT_EQ(FieldText(a.ErrorText), c.error);
            // An empty password sent to the server would be a failed login, hiding the real
            // trouble with the keyring.
            EXPECT_TRUE(fake.Opens().empty()) << "no connection, no empty password";
        }
        EXPECT_EQ(keyring.Entries.size(), 1u);
        EXPECT_EQ(keyring.Entries[0].second, Czech);
        // The first byte is still zero: the password found must not be left in the account's
        // field, which stands for the copy in the file.
        EXPECT_EQ(a.Password[0], '\0');
    }
    Settings.ReportCountChanges = countRule;
}

// Two of the three accounts have a password to move. The third has an empty field, so it is
// neither counted nor written.
TEST(MovePasswords, EachIsReadBackBeforeTheFileCopyGoes) {
    TKeyringDouble keyring;
    TAccounts accounts = {Account("pop.cz", "jan", "heslo\x9A"), Account("mail.cz", "eva", " druh\xE9 "),
                          Account("jinde.cz", "petr")};
    const TPasswordMove move = MovePasswordsToKeyring(keyring, accounts);
    EXPECT_EQ(move.Moved, 2);
    EXPECT_TRUE(move.FailedFor.isEmpty());
    // Holds for the third account too, though it has no entry: the answer follows from the empty
    // field and not from a look into the keyring.
    for (const TAccount& a : accounts) EXPECT_TRUE(PasswordInKeyring(a));
    ASSERT_EQ(keyring.Entries.size(), 2u);
    EXPECT_EQ(keyring.Entries[0].second, QStringLiteral("hesloš"));
    // The blanks around the file's text are gone and its windows-1250 byte E9 has become "é".
    EXPECT_EQ(keyring.Entries[1].second, QStringLiteral("druhé"));
    // Each write is followed by its own read before the next account is touched, so a field is
    // given up only for a password that has come back.
    EXPECT_EQ(keyring.Calls, (QStringList{"Write jan@pop.cz:110", "Read jan@pop.cz:110", "Write eva@mail.cz:110",
                                          "Read eva@mail.cz:110"}));
}

TEST(MovePasswords, AnyFailureLeavesTheFileAsItWasAndNamesTheAccount) {
    for (const TKeyringStatus status : {TKeyringStatus::Locked, TKeyringStatus::NoService, TKeyringStatus::Failed}) {
        TKeyringDouble keyring;
        // Failed stands for a keyring that can be opened but refuses the write, so the status
        // stays Ok here and the next line turns writes off.
        keyring.Status = status == TKeyringStatus::Failed ? TKeyringStatus::Ok : status;
        keyring.FailWrites = status == TKeyringStatus::Failed;
        const TAccounts before = {Account("pop.cz", "jan", "jedna"), Account("mail.cz", "eva", "dva")};
        TAccounts accounts = before;
        const TPasswordMove move = MovePasswordsToKeyring(keyring, accounts);
        EXPECT_EQ(move.Moved, 0);
        // The first account alone is named, although a write for the second would meet the same
        // trouble.
        EXPECT_EQ(move.FailedFor, QStringLiteral("jan@pop.cz"));
        EXPECT_FALSE(move.Problem.isEmpty());
        // The second account's field counts as well: no part of the list may be emptied.
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(FieldText(accounts[i].Password), FieldText(before[i].Password));
    }
}

TEST(ForgetPassword, KeepsAnEntryAnotherAccountStillUses) {
    TKeyringDouble keyring;
    const TAccount gone = Account("pop.cz", "jan");
    keyring.Entries.emplace_back(KeyringEntry(gone), Czech);
    // "POP.cz" and "pop.cz" give the same key, so the remaining account still needs the entry.
    // Keeping it is no error, hence the empty result.
    EXPECT_TRUE(ForgetKeyringPassword(keyring, gone, {Account("POP.cz", "jan")}).isEmpty());
    EXPECT_EQ(keyring.Entries.size(), 1u);
    keyring.Status = TKeyringStatus::Locked;
    // Now no account shares the entry, so removal is tried. The returned text carries the reason
    // for the failure, and the entry stays.
    EXPECT_TRUE(ForgetKeyringPassword(keyring, gone, {}).contains(QString::fromUtf8(KeyringLockedText)));
    EXPECT_EQ(keyring.Entries.size(), 1u);
    keyring.Status = TKeyringStatus::Ok;
    EXPECT_TRUE(ForgetKeyringPassword(keyring, gone, {}).isEmpty());
    EXPECT_TRUE(keyring.Entries.empty());
}

} // namespace
