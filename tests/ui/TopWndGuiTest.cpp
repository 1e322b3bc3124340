// The stay-on-top component: its events, the window flag, and a modal window that keeps
// running while the flag is switched.
#include "ui/TopWnd.h"

#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

using ui::TTopMostWindow;

namespace {

// Switches TTopMostWindow on and off for plain widgets and for a running modal dialog, and
// compares its own state with the flags of the window it controls. Change events, the scoped pause
// and the refusal of unsuitable owners are covered as well.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "TopWndGuiTest", testsupport::TQtDesktop::Offscreen);

// Asks both the widget and its native window, since a flag set on one alone would not prove the
// switch took effect. Without a native window the answer is false.
bool OnTop(const QWidget& window) {
    return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
           window.windowHandle() != nullptr &&
           window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

TEST(TopMostWindow, StartsOffWithTheOwnersWindowCreated) {
    QWidget form;
    TTopMostWindow tmw(&form);
    EXPECT_FALSE(tmw.AlwaysOnTop());
    EXPECT_NE(form.windowHandle(), nullptr);
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(TopMostWindow, RaisesBeforeAndAfterAroundAChangeOnly) {
    QWidget form;
    TTopMostWindow tmw(&form);
    std::vector<std::string> seen;
    // The handlers record the real window state, which shows that the first runs before the flag
    // changes and the second after it.
    tmw.OnBeforeChange = [&](TTopMostWindow* sender) {
        EXPECT_EQ(sender, &tmw);
        seen.push_back(std::string("before ") + (OnTop(form) ? "on" : "off"));
    };
    tmw.OnAfterChange = [&](TTopMostWindow* sender) {
        EXPECT_EQ(sender, &tmw);
        seen.push_back(std::string("after ") + (OnTop(form) ? "on" : "off"));
    };
    tmw.SetAlwaysOnTop(false); // the value it has: nothing happens
    tmw.SetAlwaysOnTop(true);
    tmw.SetAlwaysOnTop(true);
    tmw.SetAlwaysOnTop(false);
    // Four calls but two changes: the first and third repeat the current value and add nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"before off", "after on", "before on", "after off"}));
}

TEST(TopMostWindow, SwitchingKeepsAShownModalWindowRunning) {
    QDialog dialog;
    TTopMostWindow tmw(&dialog);
    tmw.SetAlwaysOnTop(true);
    bool visibleAfterSwitching = false;
    // Runs inside exec(). Changing flags with QWidget::setWindowFlags hides the window, and hiding
    // a dialog ends exec(), so the switch must avoid that.
    testsupport::WhenModalShows([&](QWidget* modal) {
        tmw.SetAlwaysOnTop(false);
        EXPECT_FALSE(OnTop(*modal));
        tmw.SetAlwaysOnTop(true);
        EXPECT_TRUE(OnTop(*modal));
        visibleAfterSwitching = modal->isVisible();
        dialog.done(7);
    });
    EXPECT_EQ(dialog.exec(), 7);
    EXPECT_TRUE(visibleAfterSwitching);
}

TEST(TopMostWindow, PauseSwitchesOffForAScopeAndBackOnAfterAnException) {
    QWidget form;
    TTopMostWindow tmw(&form);
    tmw.SetAlwaysOnTop(true);
    try {
        // Its destructor runs while the exception unwinds the stack, and that turns the flag back
        // on.
        ui::TTopMostPause pause(tmw);
        EXPECT_FALSE(OnTop(form));
        throw std::runtime_error("dialog failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(tmw.AlwaysOnTop());
    EXPECT_TRUE(OnTop(form));
}

TEST(TopMostWindow, OwnerMustBeAWindow) {
    QWidget form;
    // Owned by the form, and not a window because it has a parent.
    auto* child = new QWidget(&form);
    EXPECT_THROW(TTopMostWindow{child}, std::invalid_argument);
    EXPECT_THROW(TTopMostWindow{nullptr}, std::invalid_argument);
}

} // namespace
