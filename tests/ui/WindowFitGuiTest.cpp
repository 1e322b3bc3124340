// Every window fits the screen it opens on: no larger than the available area, wholly on it,
// its closing buttons in view, the rest scrolling. Run on the offscreen screen as it comes and
// on the small screens of tests/ui/screens (see CMakeLists.txt), which the platform is given.
#include "ui/ConfigDlg.h"
#include "ui/MsgDlg.h"
#include "ui/ResultDlg.h"
#include "ui/WindowPlacement.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "engine/ServerTrust.h"
#include "platform/PrefStoreDouble.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/ui/TestCertificate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Opens the account dialog, the message window and the status window through CenterOnScreen and
// measures them against the available area of their screen. ExpectFits holds the shared checks;
// each test prepares its window's content and names the buttons that must stay in view. Expected
// sizes come from the screen at run time, so the same tests serve screens of different sizes.
const auto* const kEnvironment =
    testsupport::AddQtEnvironment<QApplication>("WindowFitGuiTest");

engine::TAccount Account() {
    engine::TAccount account;
    // Fields not set below start as zero, the security choice among them.
    std::memset(&account, 0, sizeof account);
    engine::SetFieldText(account.Server, "pop.example.cz");
    engine::SetFieldText(account.UserName, "jan.novak@example.cz");
    account.Port = 995;
    account.Interval = 10;
    account.Active = 1;
    return account;
}

// Opens the window as its opener does and checks that it and its buttons are in view.
void ExpectFits(QWidget& window, const std::vector<const char*>& buttons) {
    // Placed before it is shown, so the window already appears with its final size and position.
    ui::CenterOnScreen(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    const QRect area = window.screen()->availableGeometry();
    SCOPED_TRACE(window.objectName().toStdString() + " on " + std::to_string(area.width()) + "x" +
                 std::to_string(area.height()));
    // The frame includes the title bar and borders, so these have to be on the screen too.
    EXPECT_TRUE(area.contains(window.frameGeometry())) << "window " << window.width() << "x" << window.height();
    // The limits are checked as well as the present size, so a later resize cannot take the window
    // past the screen.
    EXPECT_LE(window.maximumWidth(), area.width());
    EXPECT_LE(window.maximumHeight(), area.height());
    for (const char* name : buttons) {
        const auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        // The button's position is turned into window coordinates, because rect() starts at 0,0 of
        // the window.
        const QRect where(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window.rect().contains(where)) << name << " outside the window";
        // A button inside the scroll area would have another parent and could move out of sight,
        // even if it is visible now.
        EXPECT_EQ(button->parentWidget()->objectName(), window.objectName()) << name << " scrolls away";
    }
    // Whatever does not fit scrolls.
    EXPECT_NE(window.findChild<QScrollArea*>(QStringLiteral("ContentScroll")), nullptr);
}

TEST(WindowFit, TheAccountDialogWithARefusedCertificateKeepsOkAndCancelInView) {
    engine::TAccount account = Account();
    platform::TPrefStoreDouble prefs;
    engine::TServerTrust trust(prefs, std::make_unique<platform::TPrefStoreDouble>());
    // The refusal is recorded before LoadAccount so that the certificate group shows, which makes
    // the dialog taller.
    trust.RecordRefused(account, engine::TCertificateView::FromDer(testsupport::SelfSignedDer(),
                                                                    QStringLiteral("Podepsaný sám sebou.")));
    ui::TwndDrelvan_Config dialog(nullptr, &trust);
    dialog.LoadAccount(account);
    dialog.adjustSize();
    ExpectFits(dialog, {"OK", "Button1"});
    EXPECT_TRUE(dialog.findChild<QGroupBox*>(QStringLiteral("gbCertificate"))->isVisible());

    // A line that appears later makes the dialog grow as far as the screen lets it.
    const int before = dialog.height();
    auto* security = dialog.findChild<QComboBox*>(QStringLiteral("cbSecurity"));
    // Looks the entry up by its stored value, so the test does not depend on the order of the
    // list.
    security->setCurrentIndex(security->findData(int(engine::TSecurity::None)));
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("lPlainText"))->isVisible());
    const QSize largest = dialog.screen()->availableGeometry().size();
    // Growth is demanded only where more than 40 pixels are to spare. With 600 available, a hint
    // of 500 has to make the dialog taller, while one of 580 is left unchecked.
    if (dialog.sizeHint().height() < largest.height() - 40) {
        EXPECT_GT(dialog.height(), before) << dialog.sizeHint().height() << " hint";
    }
    // Checked again because the added line may have pushed the dialog past an edge or the buttons
    // out of view.
    ExpectFits(dialog, {"OK", "Button1"});
}

TEST(WindowFit, TheMessageWindowKeepsSaveAndCloseInView) {
    // No conversation is scripted: the window is opened and measured without any server exchange.
    // The fake is declared first and therefore outlives the engine that uses its transport.
    testsupport::TFakeTransport fake;
    engine::TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
    ui::TwndDrelvan_Msg window(engine);
    ExpectFits(window, {"XiButton1", "LbButton3"});
}

TEST(WindowFit, TheStatusWindowKeepsItsBottomBarInView) {
    testsupport::TFakeTransport fake;
    engine::TDrelvanEngine engine(std::make_unique<pop3::TVopPOP>(fake.MakeTransport()));
    // One account gives the tree a row without any mailbox check.
    engine.FAccounts = {Account()};
    ui::TwndDrelvan_Result window(engine);
    window.FillTree();
    ExpectFits(window, {"LbButton1", "XiButton2", "LbButton2"});
}

TEST(WindowFit, AWindowThatWouldBeTallerThanTheScreenIsCutToItAndStandsOnIt) {
    QWidget window;
    window.setObjectName(QStringLiteral("plain"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Deliberately 300 pixels too large each way: on an 800x600 area it asks for 1100x900 and has
    // to come out no larger than 800x600.
    window.resize(area.width() + 300, area.height() + 300);
    // A bare QWidget has no sizing code of its own, so this call is what is being tested.
    ui::CenterOnScreen(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_LE(window.width(), area.width());
    EXPECT_LE(window.height(), area.height());
    EXPECT_TRUE(area.contains(window.frameGeometry()));
}

} // namespace
