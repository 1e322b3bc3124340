/*
 * Shows message boxes and file dialogs through one replaceable object. The helpers that report an
 * error or ask a question build no box themselves: they fetch the current object from Dialogs()
 * and reduce its answer to what the caller needs. That object is the one last given to SetDialogs,
 * or a built-in Qt one while none is set. The choice is made anew at each call, so a replacement
 * takes effect at once, even for callers that have shown boxes before.
 */
#include "platform/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

// Not owned, and null means the real dialogs. Whoever sets it must keep the object alive until it
// is replaced or cleared.
IDialogs* gDialogs = nullptr;

QMessageBox::Icon IconFor(MsgKind kind) {
    switch (kind) {
    case MsgKind::Information:
        return QMessageBox::Information;
    case MsgKind::Warning:
        return QMessageBox::Warning;
    case MsgKind::Question:
        return QMessageBox::Question;
    case MsgKind::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MsgResult SystemDialogs::Message(QWidget* parent, MsgKind kind, const QString& title,
                                 const QString& text, MsgButtons buttons) {
    QMessageBox box(IconFor(kind), title, text, QMessageBox::NoButton, parent);
    // Texts carry versions, server replies and file names from outside: shown as they are,
    // never taken as markup (Qt guesses rich text from a leading tag otherwise).
    box.setTextFormat(Qt::PlainText);
    // Own buttons, so that their texts are Czech whatever translations are installed.
    QPushButton* ok = nullptr;
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    if (buttons == MsgButtons::Ok) {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    } else {
        yes = box.addButton(QStringLiteral("Ano"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("Ne"), QMessageBox::NoRole);
        // YesNo and YesNoCancel put Enter on Ano; YesNoDefaultNo puts it on Ne.
        box.setDefaultButton(buttons == MsgButtons::YesNoDefaultNo ? no : yes);
        box.setEscapeButton(no);
        if (buttons == MsgButtons::YesNoCancel) {
            cancel = box.addButton(QStringLiteral("Zrušit"), QMessageBox::RejectRole);
            // Replaces the Ne set just above: with three buttons, Esc must mean "do nothing", not
            // "no".
            box.setEscapeButton(cancel);
        }
    }
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    // Buttons the box does not offer are still null here. Without the null test, an OK box closed
    // with no button would match the null `yes` and answer Yes. Zrušit is not compared: it falls
    // through to the switch, where YesNoCancel gives Cancel.
    if (clicked != nullptr && clicked == yes) return MsgResult::Yes;
    if (clicked != nullptr && clicked == no) return MsgResult::No;
    if (clicked != nullptr && clicked == ok) return MsgResult::Ok;
    // Closed without a button: the safe answer of the box.
    switch (buttons) {
    case MsgButtons::Ok:
        return MsgResult::Ok;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoDefaultNo:
        return MsgResult::No;
    case MsgButtons::YesNoCancel:
        return MsgResult::Cancel;
    }
    return MsgResult::Cancel;
}

QString SystemDialogs::OpenFile(QWidget* parent, const QString& title, const QString& filter,
                                const QString& startDir) {
    return QFileDialog::getOpenFileName(parent, title, startDir, filter);
}

QString SystemDialogs::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                                const QString& defaultName) {
    return QFileDialog::getSaveFileName(parent, title, defaultName, filter);
}

IDialogs& Dialogs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid when the real dialogs are in use.
    static SystemDialogs system;
    return gDialogs != nullptr ? *gDialogs : system;
}

void SetDialogs(IDialogs* dialogs) {
    gDialogs = dialogs;
}

void ShowErrorReport(QWidget* parent, const QString& text, const QString& caption) {
    Dialogs().Message(parent, MsgKind::Error, caption, text, MsgButtons::Ok);
}

void ShowErrorReport(QWidget* parent, const std::exception& error, const QString& caption) {
    ShowErrorReport(parent, QString::fromUtf8(error.what()), caption);
}

bool AskYesNo(QWidget* parent, const QString& text, const QString& caption) {
    return Dialogs().Message(parent, MsgKind::Question, caption, text, MsgButtons::YesNo) ==
           MsgResult::Yes;
}

bool AskYesNoDefaultNo(QWidget* parent, const QString& text, const QString& caption) {
    return Dialogs().Message(parent, MsgKind::Question, caption, text,
                             MsgButtons::YesNoDefaultNo) == MsgResult::Yes;
}

} // namespace platform
