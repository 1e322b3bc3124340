// The desktop keyring through libsecret against gnome-keyring on a private session bus.
#include "platform/Keyring.h"

#include "tests/support/PrivateKeyring.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace platform;
using testsupport::TPrivateKeyring;

namespace {

// Must stay above App: objects in one source file are initialised from top to bottom, so the
// isolated home exists before the Qt environment is registered.
testsupport::TIsolatedHome Home;
const auto* const App = testsupport::AddQtEnvironment<QCoreApplication>("KeyringIntegrationTest");

// One keyring for the program: GLib keeps its first session bus for the life of the process.
TPrivateKeyring& Keyring() {
    // Built on first use, which is the first SetUp, and not during static initialisation. All
    // tests here share it, so each one has to remove the entries it stores.
    static TPrivateKeyring keyring;
    return keyring;
}

class KeyringIntegration : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs against a keyring
    // that did not start or could not be unlocked.
    void SetUp() override {
        ASSERT_TRUE(Keyring().Running()) << Keyring().Failure().toStdString();
        // A test that failed half way must not leave the next one a locked collection.
        if (Real->State().Status == TKeyringStatus::Locked) {
            ASSERT_TRUE(Keyring().Unlock());
        }
    }
    // googletest builds a new fixture for each test, so every test gets its own client, ready
    // before SetUp uses it. The service behind it is shared.
    std::unique_ptr<IKeyring> Real = CreateSecretServiceKeyring();
};

// Accented letters take more than one byte in UTF-8, so a wrong conversion on either side would
// show up in the comparisons.
const QString Czech = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy");

TEST_F(KeyringIntegration, StoresWhatSecretToolFindsAndReadsItBack) {
    const TKeyringEntry entry{QStringLiteral("pop.example.cz"), 995, QStringLiteral("jana")};
    ASSERT_EQ(Real->State().Status, TKeyringStatus::Ok);
    ASSERT_EQ(Real->Write(entry, Czech).Status, TKeyringStatus::Ok);
    // Looks the password up without the class under test, so a mistake that Write and Read had in
    // common could not hide here.
    EXPECT_EQ(Keyring().Lookup(QStringLiteral("pop.example.cz"), 995, QStringLiteral("jana")), Czech);
    const TKeyringResult read = Real->Read(entry);
    EXPECT_EQ(read.Status, TKeyringStatus::Ok);
    EXPECT_EQ(read.Password, Czech);
    // Written again: replaced, not doubled.
    ASSERT_EQ(Real->Write(entry, QStringLiteral("nové")).Status, TKeyringStatus::Ok);
    EXPECT_EQ(Real->Read(entry).Password, QStringLiteral("nové"));
    // Reading back the new password alone would not prove a replacement, as a second entry could
    // sit beside the first. The count rules that out.
    EXPECT_EQ(Keyring().EntryCount(), 1);
    EXPECT_EQ(Real->Remove(entry).Status, TKeyringStatus::Ok);
    EXPECT_EQ(Real->Read(entry).Status, TKeyringStatus::NotFound);
    // Removing an entry that is already gone is reported as NotFound, not as Ok or as a failure.
    EXPECT_EQ(Real->Remove(entry).Status, TKeyringStatus::NotFound);
    EXPECT_EQ(Keyring().EntryCount(), 0);
}

// Every check reads the keyring: the service must not keep a session of ours for each read.
TEST_F(KeyringIntegration, ReadsLeaveNoSessionOpenInTheService) {
    const TKeyringEntry entry{QStringLiteral("sessions.example.cz"), 110, QStringLiteral("ota")};
    ASSERT_EQ(Real->Write(entry, QStringLiteral("heslo")).Status, TKeyringStatus::Ok);
    // Taken after the Write, so whatever that left open is already counted and only the five reads
    // can change the number.
    const int before = Keyring().SessionCount();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Real->Read(entry).Password, QStringLiteral("heslo"));
    EXPECT_EQ(Keyring().SessionCount(), before);
    EXPECT_EQ(Real->Remove(entry).Status, TKeyringStatus::Ok);
}

TEST_F(KeyringIntegration, ReadsAnEntryAnotherProgramStoredAndTellsEntriesApart) {
    // The two entries differ only in the port, so a lookup that ignored it could return the wrong
    // password.
    ASSERT_TRUE(Keyring().Store(QStringLiteral("mail.cz"), 110, QStringLiteral("petr"), QStringLiteral("heslo-1")));
    ASSERT_TRUE(Keyring().Store(QStringLiteral("mail.cz"), 995, QStringLiteral("petr"), QStringLiteral("heslo-2")));
    EXPECT_EQ(Real->Read({QStringLiteral("mail.cz"), 110, QStringLiteral("petr")}).Password, QStringLiteral("heslo-1"));
    EXPECT_EQ(Real->Read({QStringLiteral("mail.cz"), 995, QStringLiteral("petr")}).Password, QStringLiteral("heslo-2"));
    // The user name is matched with its letter case: petr exists on this port, Petr does not.
    EXPECT_EQ(Real->Read({QStringLiteral("mail.cz"), 110, QStringLiteral("Petr")}).Status, TKeyringStatus::NotFound);
    EXPECT_EQ(Real->Remove({QStringLiteral("mail.cz"), 110, QStringLiteral("petr")}).Status, TKeyringStatus::Ok);
    EXPECT_EQ(Real->Remove({QStringLiteral("mail.cz"), 995, QStringLiteral("petr")}).Status, TKeyringStatus::Ok);
}

TEST_F(KeyringIntegration, ASecretThatIsNotTextFailsInCzech) {
    const TKeyringEntry entry{QStringLiteral("bajty.cz"), 110, QStringLiteral("jan")};
    // The bytes FF and FE never occur in valid UTF-8, so this secret cannot be turned into text.
    // It is stored from outside because Write is given a string.
    ASSERT_TRUE(Keyring().Store(entry.Server, entry.Port, entry.User, QByteArray("heslo\xFF\xFE")));
    const TKeyringResult read = Real->Read(entry);
    EXPECT_EQ(read.Status, TKeyringStatus::Failed);
    EXPECT_EQ(read.Detail, QStringLiteral("uložené heslo není text"));
    // No half-decoded password may come back along with the failure.
    EXPECT_TRUE(read.Password.isEmpty());
    EXPECT_EQ(Real->Remove(entry).Status, TKeyringStatus::Ok);
}

TEST_F(KeyringIntegration, ALockedCollectionIsNeverTakenForAMissingEntry) {
    const TKeyringEntry stored{QStringLiteral("zamceno.cz"), 110, QStringLiteral("eva")};
    const TKeyringEntry missing{QStringLiteral("zamceno.cz"), 110, QStringLiteral("nikdo")};
    ASSERT_EQ(Real->Write(stored, Czech).Status, TKeyringStatus::Ok);
    ASSERT_TRUE(Keyring().Lock());
    EXPECT_EQ(Real->State().Status, TKeyringStatus::Locked);
    EXPECT_EQ(Real->Read(stored).Status, TKeyringStatus::Locked);
    // Nothing was stored for this user, yet the answer must be Locked. NotFound would claim
    // knowledge that a locked collection does not give.
    EXPECT_EQ(Real->Read(missing).Status, TKeyringStatus::Locked);
    EXPECT_EQ(Real->Write(stored, QStringLiteral("přepsáno")).Status, TKeyringStatus::Locked);
    EXPECT_EQ(Real->Write(missing, QStringLiteral("nové")).Status, TKeyringStatus::Locked);
    EXPECT_EQ(Real->Remove(stored).Status, TKeyringStatus::Locked);
    // The refused Write for the missing user added nothing, and the refused Remove took nothing
    // away.
    EXPECT_EQ(Keyring().EntryCount(), 1);

    ASSERT_TRUE(Keyring().Unlock());
    const TKeyringResult read = Real->Read(stored);
    EXPECT_EQ(read.Status, TKeyringStatus::Ok);
    // Still the first password, so the Write refused while locked did not get through later
    // either.
    EXPECT_EQ(read.Password, Czech);
    EXPECT_EQ(Real->Read(missing).Status, TKeyringStatus::NotFound);
    EXPECT_EQ(Real->Remove(stored).Status, TKeyringStatus::Ok);
}

} // namespace
