/*
 * Tests the message and file dialogs twice over: the real Qt boxes, and the scripted double that
 * stands in for them. The real ones are modal, so each test first hands WhenModalShows a callback
 * that inspects and closes the box, and only then makes the call that opens it. The double needs
 * no window: answers are queued beforehand, and its record of calls, unexpected boxes and unused
 * answers is checked afterwards. ScopedDialogs puts the double in place of the real dialogs for as
 * long as the scope lives.
 */
#include "platform/Dialogs.h"
#include "platform/DialogsDouble.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTemporaryDir>

using platform::DialogsDouble;
using platform::MsgButtons;
using platform::MsgKind;
using platform::MsgResult;
using testsupport::WhenModalShows;

namespace {

// The initialiser runs before main, so the Qt environment is registered by the time the tests
// start. The widgets below need a QApplication, not just a QCoreApplication.
const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "DialogsGuiTest", testsupport::TQtDesktop::Offscreen);

// Sorted because the order of buttons in a box depends on the platform's style. Expected lists
// must therefore be sorted too.
QStringList ButtonTexts(const QMessageBox& box) {
    QStringList texts;
    for (const QAbstractButton* button : box.buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// Gives nullptr when no button has exactly this text, so callers must check before clicking.
QAbstractButton* ButtonWithText(const QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text) return button;
    return nullptr;
}

} // namespace

TEST(SystemDialogsTest, MessageBoxShowsCzechButtonsAndReportsTheOneClicked) {
    struct Case {
        const char* name;
        MsgKind kind;
        MsgButtons buttons;
        QMessageBox::Icon icon;
        QStringList texts; // sorted
        QString click;     // empty: close the box with Escape; "Enter": press Enter
        MsgResult expected;
    };
    // Closing a box without a choice gives the most cautious answer it offers: Ok if there is
    // nothing else, No for yes/no, Cancel when there is one. YesNoDefaultNo shows the same two
    // buttons as YesNo, and only the Enter cases tell them apart.
    const Case cases[] = {
        {"ok", MsgKind::Information, MsgButtons::Ok, QMessageBox::Information, {"OK"}, "OK",
         MsgResult::Ok},
        {"ok closed", MsgKind::Error, MsgButtons::Ok, QMessageBox::Critical, {"OK"}, "",
         MsgResult::Ok},
        {"yes", MsgKind::Question, MsgButtons::YesNo, QMessageBox::Question, {"Ano", "Ne"}, "Ano",
         MsgResult::Yes},
        {"no", MsgKind::Question, MsgButtons::YesNo, QMessageBox::Question, {"Ano", "Ne"}, "Ne",
         MsgResult::No},
        {"yes/no closed", MsgKind::Warning, MsgButtons::YesNo, QMessageBox::Warning,
         {"Ano", "Ne"}, "", MsgResult::No},
        {"cancel", MsgKind::Question, MsgButtons::YesNoCancel, QMessageBox::Question,
         {"Ano", "Ne", "Zrušit"}, "Zrušit", MsgResult::Cancel},
        {"yes/no/cancel closed", MsgKind::Question, MsgButtons::YesNoCancel,
         QMessageBox::Question, {"Ano", "Ne", "Zrušit"}, "", MsgResult::Cancel},
        {"enter on yes/no", MsgKind::Question, MsgButtons::YesNo, QMessageBox::Question,
         {"Ano", "Ne"}, "Enter", MsgResult::Yes},
        {"enter where no is the default", MsgKind::Question, MsgButtons::YesNoDefaultNo,
         QMessageBox::Question, {"Ano", "Ne"}, "Enter", MsgResult::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback copies what it sees into these locals, because the box belongs to the
        // Message call and must not be touched once that has returned.
        QString title, text;
        QStringList texts;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Has to be set up before Message is called, since that call does not return until the box
        // is closed.
        WhenModalShows([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // A failed ASSERT here leaves only the callback, not the test, so the checks after
            // Message still run in that case.
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            texts = ButtonTexts(*box);
            icon = box->icon();
            if (c.click.isEmpty()) {
                box->reject(); // what Escape and the close box do
            } else if (c.click == QStringLiteral("Enter")) {
                // The key goes to the box and not to a button, so the result shows which button
                // the box treats as its default.
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                QAbstractButton* button = ButtonWithText(*box, c.click);
                ASSERT_NE(button, nullptr);
                button->click();
            }
        });
        const MsgResult result = platform::SystemDialogs().Message(
            nullptr, c.kind, QStringLiteral("Drelvan"), QStringLiteral("Odstranit toto slovo?"),
            c.buttons);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(title, QStringLiteral("Drelvan"));
        EXPECT_EQ(text, QStringLiteral("Odstranit toto slovo?"));
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(icon, c.icon);
    }
}

TEST(SystemDialogsTest, TextFromOutsideIsShownAsPlainText) {
    // Each would restyle or reword the box if it were taken as markup.
    struct Case {
        const char* name;
        QString text;
    } const cases[] = {
        {"offered version",
         QStringLiteral("Používáte verzi 5.0.0.0, ale k dispozici je verze 99<br><b>Bezpečná "
                        "aktualizace</b>\r\nChcete vaši aplikaci nahradit touto novou verzí?")},
        {"server reply", QStringLiteral("<h1>-ERR</h1><a href=\"http://x.example\">klikněte</a>")},
        {"file name", QStringLiteral("<img src=\"/etc/passwd\">.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both formats start as AutoText and shown as false, so the test fails if the callback
        // never runs or finds no label with the text.
        Qt::TextFormat boxFormat = Qt::AutoText, labelFormat = Qt::AutoText;
        bool shown = false;
        WhenModalShows([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            boxFormat = box->textFormat();
            // The label the user reads holds the text as it came.
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                // QLabel::text gives back the string as it was set, markup included. An exact
                // match therefore shows that nothing was cut or rewritten on the way, and the
                // format then tells how it is drawn.
                if (label->text() != c.text) continue;
                shown = true;
                labelFormat = label->textFormat();
            }
            box->reject();
        });
        platform::SystemDialogs().Message(nullptr, MsgKind::Question, QStringLiteral("Drelvan"),
                                          c.text, MsgButtons::YesNo);
        EXPECT_EQ(boxFormat, Qt::PlainText);
        EXPECT_TRUE(shown);
        EXPECT_EQ(labelFormat, Qt::PlainText);
    }
}

TEST(SystemDialogsTest, SaveFileReturnsTheChosenPathOrNothingWhenCancelled) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString proposed = dir.filePath(QStringLiteral("zprava.eml"));

    // The first round cancels the dialog. An empty path is how SaveFile reports that, even though
    // a proposed name was passed in.
    WhenModalShows([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    EXPECT_TRUE(platform::SystemDialogs()
                    .SaveFile(nullptr, QStringLiteral("Uložit"), QStringLiteral("Zprávy (*.eml)"),
                              proposed)
                    .isEmpty());

    QString shownTitle;
    WhenModalShows([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        shownTitle = dialog->windowTitle();
        // QFileDialog makes accept protected, while QDialog declares it public. The call through
        // the base is virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own "Save"
    });
    const QString chosen = platform::SystemDialogs().SaveFile(
        nullptr, QStringLiteral("Uložit"), QStringLiteral("Zprávy (*.eml)"), proposed);
    EXPECT_EQ(shownTitle, QStringLiteral("Uložit"));
    // Cleaned on both sides so that a different but equal spelling of the path does not fail the
    // test.
    EXPECT_EQ(QDir::cleanPath(chosen), QDir::cleanPath(proposed));
}

TEST(DialogsTest, SetDialogsReplacesTheRealBoxesUntilReset) {
    // Declared outside the block so that it outlives the scope that refers to it.
    DialogsDouble dialogs;
    {
        platform::ScopedDialogs scope(dialogs);
        EXPECT_EQ(&platform::Dialogs(), &dialogs);
    }
    // With the scope gone, the type is checked instead of an address, as the test holds no pointer
    // to the real object.
    EXPECT_NE(dynamic_cast<platform::SystemDialogs*>(&platform::Dialogs()), nullptr);
}

TEST(DialogsTest, AskYesNoAsksAQuestionTitledDrelvan) {
    DialogsDouble dialogs;
    platform::ScopedDialogs scope(dialogs);
    QWidget parent;
    // Answers are used in the order they were queued: Yes goes to the first question and No to the
    // second.
    dialogs.AnswerMessage(MsgResult::Yes);
    dialogs.AnswerMessage(MsgResult::No);
    EXPECT_TRUE(platform::AskYesNo(&parent, QStringLiteral("Smazat tuto položku?")));
    // The third argument replaces the default title, and a null parent is accepted.
    EXPECT_FALSE(platform::AskYesNo(nullptr, QStringLiteral("Jiná otázka"),
                                    QStringLiteral("Vlastní titulek")));

    // An ASSERT, because the lines below index into calls and must not run if there are fewer.
    ASSERT_EQ(dialogs.calls.size(), 2u);
    const DialogsDouble::Call& first = dialogs.calls[0];
    EXPECT_EQ(first.op, DialogsDouble::Op::Message);
    EXPECT_EQ(first.parent, &parent);
    EXPECT_EQ(first.kind, MsgKind::Question);
    EXPECT_EQ(first.buttons, MsgButtons::YesNo);
    EXPECT_EQ(first.title, QStringLiteral("Drelvan"));
    EXPECT_EQ(first.text, QStringLiteral("Smazat tuto položku?"));
    EXPECT_EQ(dialogs.calls[1].title, QStringLiteral("Vlastní titulek"));
    // Together these two lines show that both answers were used and that no box opened without
    // one.
    EXPECT_TRUE(dialogs.unexpected.empty());
    EXPECT_EQ(dialogs.PendingAnswers(), 0u);
}

TEST(DialogsDoubleTest, ABoxWithoutAFittingAnswerIsRecordedAndGetsTheSafeAnswer) {
    DialogsDouble dialogs;
    // Nothing scripted.
    EXPECT_EQ(dialogs.Message(nullptr, MsgKind::Question, "t", "ask", MsgButtons::YesNo),
              MsgResult::No);
    EXPECT_EQ(dialogs.Message(nullptr, MsgKind::Question, "t", "ask", MsgButtons::YesNoCancel),
              MsgResult::Cancel);
    EXPECT_EQ(dialogs.OpenFile(nullptr, "open", "*", "/tmp"), QString());
    // A file answer does not answer a message box, and Yes does not answer an OK box.
    dialogs.AnswerFile(QStringLiteral("/tmp/x.eml"));
    // The queued file answer does not fit a message box, so the box falls back to Ok and the
    // answer stays in the queue. The SaveFile call that follows then receives it.
    EXPECT_EQ(dialogs.Message(nullptr, MsgKind::Warning, "t", "warn", MsgButtons::Ok),
              MsgResult::Ok);
    EXPECT_EQ(dialogs.SaveFile(nullptr, "save", "*.eml", "x.eml"), QStringLiteral("/tmp/x.eml"));
    dialogs.AnswerMessage(MsgResult::Yes);
    // Ok is returned although Yes was queued, because an OK box has no such button.
    EXPECT_EQ(dialogs.Message(nullptr, MsgKind::Information, "t", "info", MsgButtons::Ok),
              MsgResult::Ok);

    // Only the five boxes that fell back are listed. SaveFile is missing since it got its scripted
    // path.
    EXPECT_EQ(dialogs.unexpected,
              (std::vector<std::string>{"message: t: ask", "message: t: ask", "open file: open",
                                        "message: t: warn", "message: t: info"}));
    // Every call is recorded, answered or not, so SaveFile stands at index 4 between the warning
    // and the last message.
    ASSERT_EQ(dialogs.calls.size(), 6u);
    EXPECT_EQ(dialogs.calls[4].op, DialogsDouble::Op::SaveFile);
    EXPECT_EQ(dialogs.calls[4].path, QStringLiteral("x.eml"));
    EXPECT_EQ(dialogs.calls[4].filter, QStringLiteral("*.eml"));
    EXPECT_EQ(dialogs.PendingAnswers(), 1u); // the Yes nobody could use
}
