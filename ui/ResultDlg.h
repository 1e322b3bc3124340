#pragma once
// The status window: accounts and their waiting messages, deletion of the marked ones.
#include "engine/Engine.h"
#include "engine/ServerOps.h"
#include "ui/ResultNode.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace platform {
class IPrefStore;
}

namespace ui {

/// Opens the account dialog on the account with this index (of the engine's list), modal
/// over `parent`; true when the account was changed and saved.
using TEditAccountCommand = std::function<bool(QWidget* parent, std::size_t account)>;

/// The status window; the controls carry their names as object names (ResultTree, lStatus,
/// XiButton1, bDetails, LbButton1, cbxBlocked, cbxDetails, XiButton2, LbButton2, mmCheckAll …).
class TwndDrelvan_Result : public QDialog {
    Q_OBJECT
public:
    /// Builds the window over the engine's accounts and headers (FormCreate).
    explicit TwndDrelvan_Result(engine::TDrelvanEngine& engine, QWidget* parent = nullptr);

    /// Rebuilds the tree and the status line from the accounts and headers; no sort.
    void FillTree();
    /// Text of a cell.
    static QString ResultTreeGetText(const TResultNodeData& data, int column);
    /// Image of a cell, -1 for none.
    static std::int32_t ResultTreeGetImageIndex(const TResultNodeData& data, int column);

    /// Enables "Zobrazit zprávu..." exactly on a message row.
    void ResultTreeChange();
    /// Opens the focused message in the message window, or warns that none is chosen.
    void ResultTreeDblClick();
    /// Sorts by `column`: the sort column again reverses the direction, another goes ascending.
    void ResultTreeHeaderClick(int column);
    /// Applies a sort column (-1: none) and direction and sorts the tree.
    void SetSort(int column, bool descending);
    /// The sort column (-1: none) and whether it runs descending.
    int SortColumn() const;
    bool SortDescending() const;

    void cbxBlockedClick();
    void cbxDetailsClick();
    void mmCheckAllClick();
    void mmUncheckAllClick();
    void mmInvertClick();
    /// Deletes the marked messages on their servers: first asks how many from which accounts
    /// (No by default), then whether to close the window afterwards.
    void XiButton1Click();
    /// Runs the header load again and refills the tree.
    void XiButton2Click();

    /// Where the account rows lead ("Upravit účet…", a double click on a failed account);
    /// without it they lead nowhere.
    void SetEditAccountCommand(TEditAccountCommand command);
    /// "Upravit účet…": the account dialog on the current account row, then the tree refilled.
    void mmEditAccountClick();

    /// Closing by the close box or Escape gives the result 2, as "Zavřít" does.
    void reject() override;
    /// Enter on a row does what a double click does.
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Hides or shows; while the stay-on-top flag changes this does not end the modal loop.
    void setVisible(bool visible) override;

    QTreeWidget* ResultTree() const { return FTree; }
    /// A header load running longer than this shows where it is in the status line.
    static inline int LoadProgressDelayMs = 1000;
    /// The pictures of the image list, by index.
    const QList<QIcon>& Images() const { return il; }

private:
    enum class TMarks { Check, Uncheck, Invert };
    void SetMarks(TMarks marks);
    void SetStayOnTop(bool onTop);
    void LoadHeadersAndFill();
    void AddAccountNode(std::size_t index);
    // "nešifrováno" and its explanation on the row of an account whose password went in the clear.
    void MarkClearLogin(TResultNode& node, const engine::TAccount& account) const;
    // Enter and F5; no default button.
    void SetUpKeys();
    // Asks whether to delete these messages, naming their count and accounts.
    bool ConfirmDeletion(const std::vector<engine::TMsgRef>& marked);
    struct TServerWork;

    engine::TDrelvanEngine& FEngine;
    QList<QIcon> il;
    QTreeWidget* FTree;
    QLabel* lStatus;
    QPushButton* XiButton1;
    QPushButton* bDetails;
    QPushButton* LbButton1;
    QCheckBox* cbxBlocked;
    QCheckBox* cbxDetails;
    QPushButton* XiButton2;
    QPushButton* LbButton2;
    QMenu* pmTree;
    QAction* mmEditAccount;
    TEditAccountCommand FEditAccount;
    bool FRelayering = false;
    // Server work lets events through; while it runs no other command of the window starts.
    bool FServerWork = false;
    // The warning that names the marked messages still on the server (under `heading`, else
    // the usual one), each with its reason; empty when none.
    QString NotDeletedText(const std::vector<engine::TNotDeleted>& kept, const QString& heading = {}) const;
    int FSortColumn = -1;         // the sort the user chose; -1: none
    bool FSortDescending = false;
};

/// Runs the header load, shows the status window modally and returns its modal result:
/// 1 "Poštovní klient", 6 marked messages deleted and the window closed, 2 otherwise.
/// Account rows open the account dialog through `editAccount` when given.
int ShowStatusWindow(engine::TDrelvanEngine& engine, TEditAccountCommand editAccount = {});

/// As above, with the sort of the tree kept in section "StatusView" of `store`.
int ShowStatusWindow(engine::TDrelvanEngine& engine, platform::IPrefStore& store,
                     TEditAccountCommand editAccount = {});

} // namespace ui
