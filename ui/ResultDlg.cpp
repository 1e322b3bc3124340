// The status window: its controls and keys, the sort, the commands that open other windows.
#include "ui/ResultDlg.h"

#include "engine/Prefs.h"
#include "engine/Settings.h"
#include "platform/Dialogs.h"
#include "platform/PrefStore.h"
#include "ui/HeaderBand.h"
#include "ui/WindowPlacement.h"
#include "ui/MsgDlg.h"
#include "ui/ResultWork.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ui {

namespace {

const QColor kTreeBackground(202, 254, 255);
const QColor kSelection(0, 225, 0);
const QColor kGridLine(Qt::gray);

// One column of the tree: its caption and its base width in pixels, before the constructor scales
// it to the font.
struct TColumn {
    const char16_t* caption;
    int width;
};
// The position here is the tree's column index, so the order must agree with kAutoSizeColumn,
// kResultAmountColumn and the column count of 4 set in the constructor.
const TColumn kColumns[] = {
    {u"Schránka/Odesílatel", 200},
    {u"Stav/Předmět", 181},
    {u"Počet/Velikost[KB]", 75},
    {u"Kontrola/Datum", 150},
};
constexpr int kAutoSizeColumn = 1;

// A new pixmap has undefined content, so it is made transparent before drawing; otherwise stray
// pixels would show wherever the picture paints nothing.
QPixmap RenderSvg(const QString& file, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(file);
    QPainter painter(&pixmap);
    svg.render(&painter);
    return pixmap;
}

// Holds the drawing rendered at both 16 and 32 pixels, so that QIcon can pick the nearer size
// instead of scaling a single one.
QIcon SvgIcon(const QString& file) {
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(RenderSvg(file, size));
    return icon;
}

// Grey vertical lines between the columns.
class TGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The line is drawn after the cell itself, so the background or the selection cannot cover it.
    // The painter is shared with the other cells, hence the save and restore around the pen.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(kGridLine);
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

// Gives one column of a tree the width the others leave in its view, as long as the user has
// not resized a column by hand; from then on the columns keep what the user gave them.
class TSpareWidth : public QObject {
public:
    // The tree is the parent and deletes this object. The filter sits on the viewport because its
    // width, without frame and scroll bar, is what the columns share.
    TSpareWidth(QTreeWidget* tree, int column) : QObject(tree), FTree(tree), FColumn(column) {
        tree->viewport()->installEventFilter(this);
        // The signal also comes for widths set by the program. FFitting singles out those set by
        // Fit; any other change counts as the user's and ends the fitting for good.
        connect(tree->header(), &QHeaderView::sectionResized, this, [this] {
            if (!FFitting) FUserSized = true;
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && !FUserSized) Fit();
        return QObject::eventFilter(watched, event);
    }

private:
    // With a view 760 wide and other visible columns of 200, 75 and 150, the column gets 760 - 425
    // = 335. In a narrow view it stops at its caption's width and the tree scrolls sideways
    // instead.
    void Fit() {
        const QHeaderView* head = FTree->header();
        int others = 0;
        for (int column = 0; column < head->count(); ++column)
            if (column != FColumn && !head->isSectionHidden(column)) others += head->sectionSize(column);
        const int width = std::max(head->sectionSizeHint(FColumn), FTree->viewport()->width() - others);
        // sectionResized is emitted inside setColumnWidth, so the flag has to be up during the
        // call; otherwise the first fit would pass for a resize by hand.
        FFitting = true;
        FTree->setColumnWidth(FColumn, width);
        FFitting = false;
    }

    QTreeWidget* FTree;
    int FColumn;
    bool FFitting = false;
    bool FUserSized = false;
};

} // namespace

// The controls are created without a parent and pass to the window through the layouts. The boxes
// get their state before their signals are connected, and the initial widths are set before
// TSpareWidth starts listening; both orders matter.
TwndDrelvan_Result::TwndDrelvan_Result(engine::TDrelvanEngine& engine, QWidget* parent)
    : QDialog(parent), FEngine(engine), il{SvgIcon(QStringLiteral(":/icons/status-envelope.svg")),
                                           SvgIcon(QStringLiteral(":/icons/status-warning.svg")),
                                           SvgIcon(QStringLiteral(":/icons/status-info.svg")),
                                           SvgIcon(QStringLiteral(":/icons/status-error.svg")),
                                           SvgIcon(QStringLiteral(":/icons/status-dot.svg")),
                                           SvgIcon(QStringLiteral(":/icons/status-clip.svg"))},
      FTree(new QTreeWidget), lStatus(new QLabel),
      XiButton1(new QPushButton(QStringLiteral("&Smazat označené zprávy ze serveru"))),
      bDetails(new QPushButton(QStringLiteral("Zobrazit &zprávu..."))),
      LbButton1(new QPushButton(QStringLiteral("&Poštovní klient"))),
      cbxBlocked(new QCheckBox(QStringLiteral("Zobrazovat &blokované zprávy"))),
      cbxDetails(new QCheckBox(QStringLiteral("Zobrazovat po&drobnosti o přijatých zprávách"))),
      XiButton2(new QPushButton(QStringLiteral("&Obnovit stav"))),
      LbButton2(new QPushButton(QStringLiteral("Za&vřít"))), pmTree(new QMenu(this)) {
    setObjectName(QStringLiteral("wndDrelvan_Result"));
    setWindowTitle(QStringLiteral("Drelvan"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::WindowMinMaxButtonsHint);
    setModal(true);
    FTree->setObjectName(QStringLiteral("ResultTree"));
    lStatus->setObjectName(QStringLiteral("lStatus"));
    XiButton1->setObjectName(QStringLiteral("XiButton1"));
    bDetails->setObjectName(QStringLiteral("bDetails"));
    LbButton1->setObjectName(QStringLiteral("LbButton1"));
    cbxBlocked->setObjectName(QStringLiteral("cbxBlocked"));
    cbxDetails->setObjectName(QStringLiteral("cbxDetails"));
    XiButton2->setObjectName(QStringLiteral("XiButton2"));
    LbButton2->setObjectName(QStringLiteral("LbButton2"));
    pmTree->setObjectName(QStringLiteral("pmTree"));

    // Header band: picture, title, status line, and the two message commands at the right.
    const THeaderBand header =
        MakeHeaderBand(RenderSvg(QStringLiteral(":/icons/status-header.svg"), 48),
                       QStringLiteral("Informace o stavu"), lStatus);
    auto* commands = new QVBoxLayout;
    commands->setSpacing(4);
    commands->addWidget(XiButton1);
    commands->addWidget(bDetails);
    header.Layout->addLayout(commands);
    // Stays disabled until ResultTreeChange finds a message row current.
    bDetails->setEnabled(false);

    // The tree.
    FTree->setColumnCount(4);
    QStringList captions;
    for (const TColumn& c : kColumns)
        captions << QString::fromUtf16(c.caption);
    FTree->setHeaderLabels(captions);
    // The widths were laid out for a font about 5 pixels per character; they grow with
    // wider fonts, and a column is never narrower than its caption.
    const double scale = std::max(1.0, FTree->fontMetrics().averageCharWidth() / 5.0);
    // With an average character of 7 pixels the scale is 1.4, so the first column gets 280 instead
    // of 200 unless its caption needs more. With 4 pixels the scale stays 1.0, not 0.8.
    for (int column = 0; column < 4; ++column) {
        FTree->headerItem()->setToolTip(column, captions[column]);
        const int caption = FTree->header()->sectionSizeHint(column);
        FTree->setColumnWidth(column,
                              std::max(int(std::lround(kColumns[column].width * scale)), caption));
    }
    FTree->headerItem()->setTextAlignment(kResultAmountColumn, Qt::AlignRight | Qt::AlignVCenter);
    QHeaderView* head = FTree->header();
    head->setStretchLastSection(false);
    // Every column can be widened, the status one too (a long error); until the user does,
    // the status column takes the spare width.
    head->setSectionResizeMode(QHeaderView::Interactive);
    // Must come after the loop that sets the widths: those calls would otherwise be taken for
    // resizing by hand and switch the fitting off. The tree owns the object.
    new TSpareWidth(FTree, kAutoSizeColumn);
    head->setSectionsMovable(true);
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(true);
    // Column -1 shows no arrow: the rows stand in the order they were filled in until SetSort is
    // called with a column.
    head->setSortIndicator(-1, Qt::AscendingOrder);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setAllColumnsShowFocus(true);
    FTree->setExpandsOnDoubleClick(true);
    FTree->setItemDelegate(new TGridDelegate(FTree));
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The text colours are fixed together with the backgrounds, since a dark desktop theme would
    // otherwise put light text on the light tree.
    QPalette colours = FTree->palette();
    colours.setColor(QPalette::Base, kTreeBackground);
    colours.setColor(QPalette::AlternateBase, kTreeBackground);
    colours.setColor(QPalette::Text, Qt::black);
    colours.setColor(QPalette::Highlight, kSelection);
    colours.setColor(QPalette::HighlightedText, Qt::black);
    FTree->setPalette(colours);
    FTree->setMinimumSize(320, 120);

    QAction* mmCheckAll = pmTree->addAction(QStringLiteral("Označ vše"));
    QAction* mmUncheckAll = pmTree->addAction(QStringLiteral("Zrušit označení"));
    QAction* mmInvert = pmTree->addAction(QStringLiteral("Invertovat označení"));
    mmCheckAll->setObjectName(QStringLiteral("mmCheckAll"));
    mmUncheckAll->setObjectName(QStringLiteral("mmUncheckAll"));
    mmInvert->setObjectName(QStringLiteral("mmInvert"));
    pmTree->addSeparator();
    mmEditAccount = pmTree->addAction(QStringLiteral("Upravit účet..."));
    mmEditAccount->setObjectName(QStringLiteral("mmEditAccount"));
    // Shown only once SetEditAccountCommand has been given a command.
    mmEditAccount->setVisible(false);

    // Bottom bar.
    auto* checks = new QVBoxLayout;
    checks->setSpacing(2);
    checks->addWidget(cbxBlocked);
    checks->addWidget(cbxDetails);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 6, 8, 8);
    bottom->setSpacing(12);
    bottom->addWidget(LbButton1);
    bottom->addLayout(checks);
    bottom->addStretch(1);
    bottom->addWidget(XiButton2);
    bottom->addWidget(LbButton2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header.Frame);
    layout->addWidget(FTree, 1);
    layout->addLayout(bottom);
    // A small screen scrolls the band and the tree; the bottom bar with "Zavřít" stays in view.
    ScrollContent(*this, bottom);

    // FormCreate: the boxes as the preferences stand, so that the first click turns them over.
    cbxBlocked->setChecked(engine::Settings.ShowBlocked);
    cbxDetails->setChecked(engine::Settings.ShowDetails);
    bDetails->setVisible(engine::Settings.ShowDetails);

    connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { ResultTreeChange(); });
    // The row double-clicked is the one to open, even when the press did not make it current.
    connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // ResultTreeDblClick and mmEditAccountClick take their row from currentItem, not from the
        // signal, so it has to be set before either is called.
        if (item != nullptr) FTree->setCurrentItem(item);
        // A failed account leads to its settings, where the reason can be mended.
        const auto* node = dynamic_cast<const TResultNode*>(item);
        if (FEditAccount && node != nullptr && !node->IsMessage() &&
            node->Data.ImageIndex == ilError) {
            mmEditAccountClick();
            return;
        }
        ResultTreeDblClick();
    });
    connect(head, &QHeaderView::sectionClicked, this, &TwndDrelvan_Result::ResultTreeHeaderClick);
    connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The three marking commands work on the whole tree and need no row; editing needs an
        // account row to be current.
        const auto* node = dynamic_cast<const TResultNode*>(FTree->currentItem());
        mmEditAccount->setEnabled(node != nullptr && !node->IsMessage());
        pmTree->popup(FTree->viewport()->mapToGlobal(at));
    });
    connect(mmEditAccount, &QAction::triggered, this, &TwndDrelvan_Result::mmEditAccountClick);
    connect(mmCheckAll, &QAction::triggered, this, &TwndDrelvan_Result::mmCheckAllClick);
    connect(mmUncheckAll, &QAction::triggered, this, &TwndDrelvan_Result::mmUncheckAllClick);
    connect(mmInvert, &QAction::triggered, this, &TwndDrelvan_Result::mmInvertClick);
    connect(bDetails, &QPushButton::clicked, this, &TwndDrelvan_Result::ResultTreeDblClick);
    connect(XiButton1, &QPushButton::clicked, this, &TwndDrelvan_Result::XiButton1Click);
    connect(XiButton2, &QPushButton::clicked, this, &TwndDrelvan_Result::XiButton2Click);
    connect(cbxBlocked, &QCheckBox::toggled, this, &TwndDrelvan_Result::cbxBlockedClick);
    connect(cbxDetails, &QCheckBox::toggled, this, &TwndDrelvan_Result::cbxDetailsClick);
    // These numbers are what ShowStatusWindow returns: 1 from this button, 2 from "Zavřít", Escape
    // and the close button, 6 when XiButton1Click closes the window after a deletion.
    connect(LbButton1, &QPushButton::clicked, this, [this] { done(1); });
    connect(LbButton2, &QPushButton::clicked, this, [this] { done(2); });
    SetUpKeys();
    // At least 760 wide, more with a wide font: a scale of 1.4 gives 1008. The height does not
    // scale.
    resize(std::max(760, int(std::lround(720 * scale))), 480);
}

void TwndDrelvan_Result::SetUpKeys() {
    // No button is pressed by Enter of its own accord: a deletion must be asked for.
    for (QPushButton* button : {XiButton1, bDetails, LbButton1, XiButton2, LbButton2}) {
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
        // one of them. Enter in the tree is handled by eventFilter instead.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    FTree->installEventFilter(this);
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setObjectName(QStringLiteral("scRefresh"));
    // The shortcut asks the button first, so F5 does nothing whenever "Obnovit stav" is disabled.
    connect(refresh, &QShortcut::activated, this, [this] {
        if (XiButton2->isEnabled()) XiButton2Click();
    });
}

// Sees the tree's keys before the tree does. Enter is swallowed by returning true, so neither the
// tree nor the dialog acts on it a second time; all other events pass on.
bool TwndDrelvan_Result::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // As a double click: a message opens, a failed account leads to its settings,
            // another account row opens or closes.
            auto* node = dynamic_cast<TResultNode*>(FTree->currentItem());
            // Without an edit command a failed account just opens or closes like the others. With
            // no current row the last branch runs, and ResultTreeDblClick shows its warning.
            if (node != nullptr && !node->IsMessage() &&
                !(FEditAccount && node->Data.ImageIndex == ilError))
                node->setExpanded(!node->isExpanded());
            else if (node != nullptr && !node->IsMessage())
                mmEditAccountClick();
            else
                ResultTreeDblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Runs on every change of the current row, including to none, which disables the button.
void TwndDrelvan_Result::ResultTreeChange() {
    const auto* node = dynamic_cast<const TResultNode*>(FTree->currentItem());
    bDetails->setEnabled(node != nullptr && node->IsMessage());
}

// Opens the current message in its own modal window and reloads the headers if that window reports
// a change. This window gives up staying on top meanwhile, so that it does not cover the message
// window or a warning.
void TwndDrelvan_Result::ResultTreeDblClick() {
    if (FServerWork) return;
    SetStayOnTop(false);
    // The destructor puts the window back on top on every way out, including the early return
    // after the warning.
    struct TRestore {
        TwndDrelvan_Result* window;
        ~TRestore() { window->SetStayOnTop(true); }
    } restore{this};
    const auto* node = dynamic_cast<const TResultNode*>(FTree->currentItem());
    if (node == nullptr || !node->IsMessage()) {
        ShowWarning(this, QStringLiteral("Není vybrána žádná zpráva."));
        return;
    }
    bool deleted = false;
    // Copied now because the row may not survive the refill below, while its account is still
    // needed to find the row to focus.
    const std::int32_t account = node->Data.AccountIndex;
    try {
        // The object ends with the try block, before LoadHeadersAndFill is called, which does
        // nothing while FServerWork is set.
        const TServerWork work(*this, false); // the message window disables us while it fetches
        // True does not only mean deleted: it also comes back when the mailbox no longer matches
        // the header list, and the reload then brings the rows up to date. After an exception it
        // stays false and nothing is reloaded.
        deleted = ShowMessageWindow(FEngine, account, node->Data.MsgIndex, this);
    } catch (const std::exception& error) {
        platform::ShowErrorReport(this, error);
    }
    if (deleted) {
        LoadHeadersAndFill();
        // The message's row is gone; its account's row takes the focus.
        for (int i = 0; i < FTree->topLevelItemCount(); ++i) {
            const auto* row = dynamic_cast<const TResultNode*>(FTree->topLevelItem(i));
            if (row != nullptr && row->Data.AccountIndex == account)
                FTree->setCurrentItem(FTree->topLevelItem(i));
        }
    }
    // The user goes on from the row, not from whichever button took the focus meanwhile.
    FTree->setFocus();
}

// An empty command hides the menu item and also turns off the way to the settings by double click
// and Enter on a failed account.
void TwndDrelvan_Result::SetEditAccountCommand(TEditAccountCommand command) {
    FEditAccount = std::move(command);
    mmEditAccount->setVisible(bool(FEditAccount));
}

// Reached from the menu, a double click and Enter, so it checks every condition itself instead of
// relying on the menu item being disabled.
void TwndDrelvan_Result::mmEditAccountClick() {
    const auto* node = dynamic_cast<const TResultNode*>(FTree->currentItem());
    if (FServerWork || !FEditAccount || node == nullptr || node->IsMessage()) return;
    SetStayOnTop(false);
    struct TRestore {
        TwndDrelvan_Result* window;
        ~TRestore() { window->SetStayOnTop(true); }
    } restore{this};
    bool changed = false;
    try {
        // The command gets this window as its first argument and the index of the account in the
        // row. If it throws, `changed` stays false and the tree is left as it was.
        changed = FEditAccount(this, std::size_t(node->Data.AccountIndex));
    } catch (const std::exception& error) {
        platform::ShowErrorReport(this, error);
    }
    // The row shows the account as edited: unchecked until the next load.
    if (changed) FillTree();
}

// Returns early when nothing changes, which spares the window a needless hide and show. Visibility
// is read before the flag is set, because afterwards the window is already hidden.
void TwndDrelvan_Result::SetStayOnTop(bool onTop) {
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = isVisible();
    // Changing the flags hides a shown window; it is shown again at once.
    FRelayering = true;
    // Both the hide inside this call and the show after it go through setVisible, so FRelayering
    // has to cover the two of them.
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) show();
    FRelayering = false;
}

// Overridden because show() and hide() both end up here, including the hide that Qt does itself
// when window flags change.
void TwndDrelvan_Result::setVisible(bool visible) {
    // QDialog ends a running exec() when the window hides, which re-layering must not do.
    if (FRelayering)
        QWidget::setVisible(visible);
    else
        QDialog::setVisible(visible);
}

// A first click on another column sorts it ascending, a second click descending, a third ascending
// again.
void TwndDrelvan_Result::ResultTreeHeaderClick(int column) {
    // The header has already moved its indicator by the time a click is reported, so the
    // window's own record of the sort decides.
    const bool same = FSortColumn == column;
    SetSort(column, same ? !FSortDescending : false);
}

// A negative column clears the arrow and the direction but leaves the rows where they stand.
// Sorting orders only the rows now in the tree, so it has to follow the filling.
void TwndDrelvan_Result::SetSort(int column, bool descending) {
    FSortColumn = column;
    FSortDescending = column >= 0 && descending;
    const Qt::SortOrder order = FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
    FTree->header()->setSortIndicator(column, order);
    if (column >= 0) FTree->sortItems(column, order);
}

int TwndDrelvan_Result::SortColumn() const {
    return FSortColumn;
}

bool TwndDrelvan_Result::SortDescending() const {
    return FSortDescending;
}

// The setting is changed before FillTree, so the refill already works with the new value. It
// changes in memory only; nothing is stored here.
void TwndDrelvan_Result::cbxBlockedClick() {
    engine::Settings.ShowBlocked = cbxBlocked->isChecked();
    FillTree();
}

// The setting governs both the tree and the button that opens a message, so the two are updated
// together.
void TwndDrelvan_Result::cbxDetailsClick() {
    engine::Settings.ShowDetails = cbxDetails->isChecked();
    bDetails->setVisible(engine::Settings.ShowDetails);
    FillTree();
}

// Sets the boxes that XiButton1Click later collects for deletion. Uncheck meets neither condition
// and clears every box; Invert checks whatever is not fully checked.
void TwndDrelvan_Result::SetMarks(TMarks marks) {
    {
        // Keeps the tree from emitting itemChanged for every row; the block ends before the single
        // repaint after the loop.
        const QSignalBlocker quiet(FTree);
        for (QTreeWidgetItemIterator it(FTree); *it; ++it) {
            QTreeWidgetItem* item = *it;
            // Rows without a box must be skipped, because setting a check state on them would make
            // one appear.
            if (!(item->flags() & Qt::ItemIsUserCheckable)) continue;
            const bool checked = marks == TMarks::Check ||
                                 (marks == TMarks::Invert && item->checkState(0) != Qt::Checked);
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    FTree->viewport()->update();
}

void TwndDrelvan_Result::mmCheckAllClick() {
    SetMarks(TMarks::Check);
}

void TwndDrelvan_Result::mmUncheckAllClick() {
    SetMarks(TMarks::Uncheck);
}

void TwndDrelvan_Result::mmInvertClick() {
    SetMarks(TMarks::Invert);
}

// Shared by the refresh button, F5 and the return from a message window; a call during other
// server work is dropped. If loading throws, FillTree is skipped and the old rows stay.
void TwndDrelvan_Result::LoadHeadersAndFill() {
    if (FServerWork) return;
    try {
        const TWaitCursor wait;
        const TServerWork work(*this, true);
        {
            // The inner block ends the progress display before the tree is filled. The wait cursor
            // and the work object last until after the fill, and are gone before the catch block
            // shows its report.
            const TLoadProgress progress(FEngine, *this, *lStatus, false);
            FEngine.LoadHeaders();
        }
        FillTree();
    } catch (const std::exception& error) {
        platform::ShowErrorReport(this, error);
    }
}

void TwndDrelvan_Result::XiButton2Click() {
    LoadHeadersAndFill();
}

// QDialog sends Escape and the close button here. Returning without done() keeps the window open
// while it talks to the server.
void TwndDrelvan_Result::reject() {
    if (FServerWork) return;
    done(2);
}

// Loads the headers before the modal loop starts, fills and sorts the tree, runs the window and
// saves the sort it ends with. A failure in the first load is not caught here: it reaches the
// caller and exec is never entered.
int ShowStatusWindow(engine::TDrelvanEngine& engine, platform::IPrefStore& store,
                     TEditAccountCommand editAccount) {
    TwndDrelvan_Result window(engine);
    window.SetEditAccountCommand(std::move(editAccount));
    CenterOnScreen(window);
    {
        // A long load shows the window early, with where the load is in its status line.
        const TWaitCursor wait;
        // The label is found by the object name given in the constructor; the result is
        // dereferenced unchecked, so the two names must stay equal.
        const TLoadProgress progress(engine, window, *window.findChild<QLabel*>(QStringLiteral("lStatus")), true);
        engine.LoadHeaders();
    }
    window.FillTree();
    engine::TStatusViewSort sort;
    engine::LoadStatusView(store, sort);
    // A stored column is used only if the tree has it: with 4 columns 0 to 3 are taken, while -1
    // or 7 leaves the rows unsorted. This comes after FillTree because SetSort orders existing
    // rows.
    if (sort.SortColumn >= 0 && sort.SortColumn < window.ResultTree()->columnCount())
        window.SetSort(sort.SortColumn, sort.Descending);
    CenterOnScreen(window);
    const int result = window.exec();
    // The window is closed by now but still exists, so its last sort can be read.
    sort.SortColumn = window.SortColumn();
    sort.Descending = window.SortDescending();
    // Only a failure of the preference store is passed over, and the window's result is still
    // returned; any other exception goes on to the caller.
    try {
        engine::SaveStatusView(store, sort);
    } catch (const platform::EPrefStoreError&) {
        // The sort of a tree is not worth an error box on closing.
    }
    return result;
}

// Opens the program's own preference store for the other overload. The store is passed by
// reference and lives here until the window has closed and its sort is saved.
int ShowStatusWindow(engine::TDrelvanEngine& engine, TEditAccountCommand editAccount) {
    const std::unique_ptr<platform::IPrefStore> store = engine::OpenPrefStore();
    return ShowStatusWindow(engine, *store, std::move(editAccount));
}

} // namespace ui
