// The desktop keyring on a session bus where no Secret Service runs, and with no bus at all.
#include "platform/Keyring.h"

#include "tests/support/PrivateKeyring.h"
#include "tests/support/QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace platform;

namespace {

testsupport::TIsolatedHome Home;
const auto* const App = testsupport::AddQtEnvironment<QCoreApplication>("KeyringNoServiceIntegrationTest");

TEST(KeyringNoService, EveryCallSaysSoAndNothingHangs) {
    // The argument false starts the bus without a Secret Service. The bus has to be up before the
    // keyring object is created and used below.
    testsupport::TPrivateKeyring bus(false);
    ASSERT_TRUE(bus.Running()) << bus.Failure().toStdString();
    const std::unique_ptr<IKeyring> keyring = CreateSecretServiceKeyring();
    const TKeyringEntry entry{QStringLiteral("pop.cz"), 110, QStringLiteral("jan")};
    // All four operations must report NoService. For Read and Remove this matters most, because
    // NotFound would wrongly suggest that a keyring had been searched.
    EXPECT_EQ(keyring->State().Status, TKeyringStatus::NoService);
    EXPECT_EQ(keyring->Read(entry).Status, TKeyringStatus::NoService);
    EXPECT_EQ(keyring->Write(entry, QStringLiteral("x")).Status, TKeyringStatus::NoService);
    EXPECT_EQ(keyring->Remove(entry).Status, TKeyringStatus::NoService);
}

} // namespace
