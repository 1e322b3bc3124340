#pragma once
// The message window: one waiting message fetched whole and shown decoded.
#include "engine/Engine.h"
#include "engine/ServerOps.h"
#include "mail/VopMsg.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

namespace ui {

class TTopMostWindow;

/// Read-only view of a message source: fixed-pitch text beside a gutter of line numbers
/// counted from 0, written with leading zeros (at least four digits).
class TSourceView : public QPlainTextEdit {
public:
    /// An empty read-only view in a fixed-pitch font, lines not wrapped.
    explicit TSourceView(QWidget* parent = nullptr);
    /// The gutter's text for the 0-based line `line`.
    QString LineNumberText(int line) const;
    /// Width of the gutter in pixels.
    int GutterWidth() const;
    /// Draws the gutter's visible numbers (called by the gutter).
    void PaintGutter(QPaintEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int Digits() const;
    QWidget* FGutter;
};

/// The warning shown when the message on the server is no longer the one the user opened.
inline const QString kMessageChangedText =
    QStringLiteral("Zpráva se mezitím na serveru změnila nebo byla smazána.");

/// The name proposed for saving an attachment named `fileName` (bytes from the message): its
/// part after the last slash, without control characters (C0, DEL, C1) and leading dots.
QString ProposedAttachmentName(const std::string& fileName);

/// The name proposed for saving the message whose subject (as text, UTF-8) is `subjectText`:
/// SafeFileName of it without control characters (C0, DEL, C1). Path separators are among the
/// characters SafeFileName replaces.
QString ProposedMessageName(const std::string& subjectText);

/// Copy of `text` with each of the characters ! " % ' * . / : > ? \ | replaced by a space.
std::string SafeFileName(std::string_view text);

/// The message window. Controls carry their names as object names (eFrom, List, SynMemo …).
class TwndDrelvan_Msg : public QDialog {
    Q_OBJECT
public:
    /// Builds the empty window on the engine's accounts and POP3 client; stays on top.
    explicit TwndDrelvan_Msg(engine::TDrelvanEngine& engine);

    std::int32_t FAccountIndex = 0; ///< index of the message's account in FAccounts
    std::int32_t FMsgIndex = 0;     ///< 0-based index of the message in its mailbox
    mail::TVopMsg VopMsg;           ///< the fetched message; its source is kept
    TTopMostWindow* TMW;            ///< keeps the window on top

    /// Fetches the message and fills the window when it was Fetched; otherwise nothing is
    /// filled and `problem` says why (Czech with the server's words; empty for Changed). A
    /// progress window with "Zrušit" shows over `owner` while it takes long. A failure while parsing
    /// propagates; the wait cursor is restored and the connection closed first. Events run
    /// while the message is fetched and decoded; the window's commands are refused meanwhile.
    engine::TFetchResult LoadMessage(QString* problem = nullptr, QWidget* owner = nullptr);

    /// "Smazat ze serveru": after confirmation deletes the message and closes with result 1
    /// (2 when the user stopped the deletion: nothing was deleted).
    void LbButton1Click();
    /// "Uložit..." at the bottom: saves the message source as a file.
    void XiButton1Click();
    /// "Uložit..." of the attachments: saves the selected attachment's content.
    void bSaveClick();
    /// The selection of the attachment list changed.
    void ListChange();
    /// An attachment was selected or deselected: its type and size go to eAI and eAS.
    void ListSelectItem(QListWidgetItem* Item, bool Selected);

    /// "Zavřít", Escape and the window's close button: modal result 2 (ignored while the
    /// window talks to the server).
    void reject() override;

private:
    struct TServerWork;
    void FormCreate();
    const engine::TAccount& Account() const;
    void FillFields();
    void ShowText();
    void ShowSource();

    engine::TDrelvanEngine& FEngine;
    bool FServerWork = false;

    QLabel* lMailbox;
    QLabel* PriorityIcon;
    QPushButton* LbButton1;
    QLineEdit* eFrom;
    QLineEdit* eTo;
    QLineEdit* eSubject;
    QLineEdit* eSent;
    QLineEdit* eSize;
    QTabWidget* pc;
    QPlainTextEdit* Memo;
    QListWidget* List;
    QPushButton* bSave;
    QLineEdit* eAI;
    QLineEdit* eAS;
    TSourceView* SynMemo;
    QPushButton* XiButton1;
    QPushButton* LbButton3;
};

/// Fetches message MsgIndex of account AccountIndex and shows it modally; true when the user
/// deleted it on the server (or tried to and did not stop it), or when the server's mailbox no longer matches the header list
/// (then a warning is shown instead of the window). A message that cannot be fetched (no
/// connection, login or RETR refused, connection lost, stopped) opens no window: a warning
/// says why, and the result is false. A failure while parsing propagates to the caller. `owner`, when given, is disabled while
/// the message is fetched (the fetch lets events through; the shown window is modal).
bool ShowMessageWindow(engine::TDrelvanEngine& engine, std::int32_t AccountIndex,
                       std::int32_t MsgIndex, QWidget* owner = nullptr);

} // namespace ui
