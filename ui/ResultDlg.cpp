#include "ui/ResultDlg.h"

#include "engine/Prefs.h"
#include "engine/ServerOps.h"
#include "engine/Settings.h"
#include "mail/ByteText.h"
#include "platform/Dialogs.h"
#include "platform/PrefStore.h"
#include "platform/TextCodec.h"
#include "ui/HeaderBand.h"
#include "ui/WindowPlacement.h"
#include "ui/MsgDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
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
const QColor kBlockedText(128, 128, 128);
const QColor kGridLine(Qt::gray);

struct TColumn {
    const char16_t* caption;
    int width;
};
const TColumn kColumns[] = {
    {u"Schránka/Odesílatel", 200},
    {u"Stav/Předmět", 181},
    {u"Počet/Velikost[KB]", 75},
    {u"Kontrola/Datum", 150},
};
constexpr int kAutoSizeColumn = 1;
constexpr int kAmountColumn = 2;

QPixmap RenderSvg(const QString& file, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(file);
    QPainter painter(&pixmap);
    svg.render(&painter);
    return pixmap;
}

QIcon SvgIcon(const QString& file) {
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(RenderSvg(file, size));
    return icon;
}

// The wait cursor for one piece of server work, restored on every path out.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// While a header load runs, the status line tells where it is once the load has taken longer
// than a moment; `show` brings the window up first for a load that runs before it is shown.
class TLoadProgress {
public:
    TLoadProgress(engine::TDrelvanEngine& engine, QDialog& window, QLabel& status, bool show)
        : FEngine(engine) {
        FTimer.start();
        FEngine.OnHeaderProgress = [this, &window, &status, show](const engine::THeaderProgress& p) {
            if (FTimer.elapsed() < TwndDrelvan_Result::LoadProgressDelayMs) return;
            if (p.AccountIndex >= FEngine.FAccounts.size()) return;
            const engine::TAccount& a = FEngine.FAccounts[p.AccountIndex];
            const QString account =
                platform::BytesToText(engine::FieldText(a.UserName) + "@" + engine::FieldText(a.Server));
            status.setText(QStringLiteral("Načítám hlavičky: %1, %2 z %3").arg(account).arg(p.Done).arg(p.Total));
            if (show && !window.isVisible()) window.show();
        };
    }
    ~TLoadProgress() { FEngine.OnHeaderProgress = nullptr; }
    TLoadProgress(const TLoadProgress&) = delete;
    TLoadProgress& operator=(const TLoadProgress&) = delete;

private:
    engine::TDrelvanEngine& FEngine;
    QElapsedTimer FTimer;
};

// Grey vertical lines between the columns.
class TGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(kGridLine);
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

// "0.#": at most one decimal, the locale's separator, no trailing zero, no grouping.
QString FormatAmount(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const double rounded = std::round(value * 10.0) / 10.0;
    if (rounded == std::floor(rounded)) return locale.toString(rounded, 'f', 0);
    return locale.toString(rounded, 'f', 1);
}

// The short date, then the long time unless it is exactly midnight.
QString FormatCheckTime(double days) {
    // Never checked: no date to show (day 0 would read as 30.12.1899).
    if (days == 0) return {};
    const QDateTime stamp = engine::DaysToDateTime(days);
    const QLocale locale;
    QString text = locale.toString(stamp.date(), QLocale::ShortFormat);
    if (stamp.time() != QTime(0, 0)) {
        // The long format's time-zone name says nothing about a local check time.
        QString format = locale.timeFormat(QLocale::LongFormat);
        format.remove(QLatin1Char('t'));
        text += u' ' + locale.toString(stamp.time(), format.trimmed());
    }
    return text;
}

// Longest list of messages the warning after a deletion names one by one.
constexpr std::size_t kMaxListedNotDeleted = 10;

void ShowWarning(QWidget* parent, const QString& text) {
    platform::Dialogs().Message(parent, platform::MsgKind::Warning, QStringLiteral("Drelvan"), text,
                                platform::MsgButtons::Ok);
}

// "Smazat 3 označené zprávy ze serveru?" with the Czech form for the count.
QString DeleteQuestion(std::size_t count) {
    if (count == 1) return QStringLiteral("Smazat 1 označenou zprávu ze serveru?");
    if (count >= 2 && count <= 4)
        return QStringLiteral("Smazat %1 označené zprávy ze serveru?").arg(count);
    return QStringLiteral("Smazat %1 označených zpráv ze serveru?").arg(count);
}

QVariant ColumnValue(const TResultNodeData& data, int column) {
    switch (column) {
    case 0:
        return data.Title;
    case 1:
        return data.Info;
    case 2:
        return data.Amount;
    case 3:
        return data.Stamp;
    default:
        return {};
    }
}

} // namespace

TResultNode::TResultNode(const TResultNodeData& data, const QList<QIcon>& images) : Data(data) {
    for (int column = 0; column < 4; ++column) {
        setText(column, TwndDrelvan_Result::ResultTreeGetText(Data, column));
        const std::int32_t image = TwndDrelvan_Result::ResultTreeGetImageIndex(Data, column);
        if (image >= 0 && image < images.size()) setIcon(column, images[image]);
    }
    // Only message rows carry a check box (the item's default flags would give every row one).
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (IsMessage()) flags |= Qt::ItemIsUserCheckable;
    setFlags(flags);
    setTextAlignment(kAmountColumn, Qt::AlignRight | Qt::AlignVCenter);
    // ResultTreePaintText: black, accounts bold, blocked messages grey.
    QFont font;
    font.setBold(!IsMessage());
    const QBrush colour(Data.Blocked ? kBlockedText : QColor(Qt::black));
    for (int column = 0; column < 4; ++column) {
        setFont(column, font);
        setForeground(column, colour);
    }
}

// ResultTreeCompareNodes.
bool TResultNode::operator<(const QTreeWidgetItem& other) const {
    const auto* node = dynamic_cast<const TResultNode*>(&other);
    const QTreeWidget* tree = treeWidget();
    if (node == nullptr || tree == nullptr) return QTreeWidgetItem::operator<(other);
    const int column = tree->sortColumn();
    return CompareValues(ColumnValue(Data, column), ColumnValue(node->Data, column)) < 0;
}

int CompareValues(const QVariant& a, const QVariant& b) {
    const auto isNumber = [](const QVariant& v) {
        return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int;
    };
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseSensitive);
        // QCollator answers any sign, not only -1, 0 and 1.
        const int order = collator.compare(a.toString(), b.toString());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return 0;
}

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
    for (int column = 0; column < 4; ++column) {
        FTree->headerItem()->setToolTip(column, captions[column]);
        const int caption = FTree->header()->sectionSizeHint(column);
        FTree->setColumnWidth(column,
                              std::max(int(std::lround(kColumns[column].width * scale)), caption));
    }
    FTree->headerItem()->setTextAlignment(kAmountColumn, Qt::AlignRight | Qt::AlignVCenter);
    QHeaderView* head = FTree->header();
    head->setStretchLastSection(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setSectionResizeMode(kAutoSizeColumn, QHeaderView::Stretch);
    head->setSectionsMovable(true);
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(true);
    head->setSortIndicator(-1, Qt::AscendingOrder);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setAllColumnsShowFocus(true);
    FTree->setExpandsOnDoubleClick(true);
    FTree->setItemDelegate(new TGridDelegate(FTree));
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette colours = FTree->palette();
    colours.setColor(QPalette::Base, kTreeBackground);
    colours.setColor(QPalette::AlternateBase, kTreeBackground);
    colours.setColor(QPalette::Text, Qt::black);
    colours.setColor(QPalette::Highlight, kSelection);
    colours.setColor(QPalette::HighlightedText, Qt::black);
    FTree->setPalette(colours);
    FTree->setMinimumSize(640, 260);

    QAction* mmCheckAll = pmTree->addAction(QStringLiteral("Označ vše"));
    QAction* mmUncheckAll = pmTree->addAction(QStringLiteral("Zrušit označení"));
    QAction* mmInvert = pmTree->addAction(QStringLiteral("Invertovat označení"));
    mmCheckAll->setObjectName(QStringLiteral("mmCheckAll"));
    mmUncheckAll->setObjectName(QStringLiteral("mmUncheckAll"));
    mmInvert->setObjectName(QStringLiteral("mmInvert"));
    pmTree->addSeparator();
    mmEditAccount = pmTree->addAction(QStringLiteral("Upravit účet…"));
    mmEditAccount->setObjectName(QStringLiteral("mmEditAccount"));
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

    // FormCreate: the boxes as the preferences stand; "details" starts checked as designed.
    cbxBlocked->setChecked(engine::Settings.ShowBlocked);
    cbxDetails->setChecked(true);
    bDetails->setVisible(engine::Settings.ShowDetails);

    connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { ResultTreeChange(); });
    // The row double-clicked is the one to open, even when the press did not make it current.
    connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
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
    connect(LbButton1, &QPushButton::clicked, this, [this] { done(1); });
    connect(LbButton2, &QPushButton::clicked, this, [this] { done(2); });
    SetUpKeys();
    resize(std::max(760, int(std::lround(720 * scale))), 480);
}

void TwndDrelvan_Result::SetUpKeys() {
    // No button is pressed by Enter of its own accord: a deletion must be asked for.
    for (QPushButton* button : {XiButton1, bDetails, LbButton1, XiButton2, LbButton2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    FTree->installEventFilter(this);
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setObjectName(QStringLiteral("scRefresh"));
    connect(refresh, &QShortcut::activated, this, [this] {
        if (XiButton2->isEnabled()) XiButton2Click();
    });
}

bool TwndDrelvan_Result::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // As a double click: a message opens, a failed account leads to its settings,
            // another account row opens or closes.
            auto* node = dynamic_cast<TResultNode*>(FTree->currentItem());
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

// Marks the window busy with the server for its lifetime, with its controls off when
// `disable`: the POP3 client processes events while it waits, and a refill or a second
// operation meanwhile would pull the tree or the connection from under the running one.
struct TwndDrelvan_Result::TServerWork {
    TServerWork(TwndDrelvan_Result& window, bool disable) : Window(window), Disabled(disable) {
        Window.FServerWork = true;
        if (Disabled) Window.setEnabled(false);
    }
    ~TServerWork() {
        if (Disabled) Window.setEnabled(true);
        Window.FServerWork = false;
    }
    TServerWork(const TServerWork&) = delete;
    TServerWork& operator=(const TServerWork&) = delete;
    TwndDrelvan_Result& Window;
    const bool Disabled;
};

QString TwndDrelvan_Result::ResultTreeGetText(const TResultNodeData& data, int column) {
    switch (column) {
    case 0:
        return data.Title;
    case 1:
        return data.Info;
    case 2:
        return FormatAmount(data.Amount);
    case 3:
        return data.Stamp;
    default:
        return {};
    }
}

std::int32_t TwndDrelvan_Result::ResultTreeGetImageIndex(const TResultNodeData& data, int column) {
    if (data.MsgIndex < 0) return column == 0 ? data.ImageIndex : -1;
    return column == kAmountColumn ? data.ImageIndex : -1;
}

void TwndDrelvan_Result::AddAccountNode(std::size_t index) {
    const engine::TAccount& a = FEngine.FAccounts[index];
    TResultNodeData data;
    data.AccountIndex = std::int32_t(index);
    data.MsgIndex = -1;
    data.Title =
        QStringLiteral("%1: %2").arg(platform::BytesToText(mail::Trim(engine::FieldText(a.Server))),
                                     platform::BytesToText(mail::Trim(engine::FieldText(a.UserName))));
    data.Amount = a.MsgCount;
    data.Stamp = FormatCheckTime(a.LastCheck);
    std::vector<TResultNodeData> messages;
    if (a.Error) {
        const std::string text = engine::FieldText(a.ErrorText);
        data.Info = text.empty()
                        ? QString::fromUtf8(engine::NoConnectionText)
                        : platform::BytesToText(text);
        data.ImageIndex = ilError;
    } else if (a.MsgCount > 0) {
        data.Info = QStringLiteral("Ve schránce je %1 zpráv (%2 blokovaných).")
                        .arg(a.MsgCount)
                        .arg(a.BlockedCount);
        data.ImageIndex = ilEnvelope;
        if (engine::Settings.ShowDetails) {
            for (const engine::TMsgHeader& h : FEngine.FMsgHeaders) {
                if (h.AccountIndex != data.AccountIndex ||
                    (h.Blocked && !engine::Settings.ShowBlocked))
                    continue;
                TResultNodeData m;
                m.AccountIndex = data.AccountIndex;
                m.MsgIndex = h.MsgIndex;
                m.Title = platform::BytesToText(h.From);
                m.Info = platform::BytesToText(h.Subject);
                m.Amount = double(h.Size) / 1024.0;
                m.Stamp = platform::BytesToText(h.Date);
                m.ImageIndex = h.HasAttachment ? ilAttachment : -1;
                m.Blocked = h.Blocked;
                messages.push_back(std::move(m));
            }
        }
    } else if (a.Active && a.Checked) {
        data.Info = QStringLiteral("Žádné nové zprávy.");
        data.ImageIndex = ilNoMail;
    } else {
        data.Info = QStringLiteral("Schránka nebyla kontrolována.");
        data.ImageIndex = ilNotChecked;
    }
    auto* node = new TResultNode(data, il);
    FTree->addTopLevelItem(node);
    for (const TResultNodeData& m : messages) {
        auto* child = new TResultNode(m, il);
        // Blocked messages come already marked for deletion.
        child->setCheckState(0, m.Blocked ? Qt::Checked : Qt::Unchecked);
        node->addChild(child);
    }
    if (!messages.empty() && engine::Settings.ExpandTree) node->setExpanded(true);
}

void TwndDrelvan_Result::FillTree() {
    FTree->setUpdatesEnabled(false);
    struct TEndUpdate {
        QTreeWidget* tree;
        ~TEndUpdate() { tree->setUpdatesEnabled(true); }
    } endUpdate{FTree};
    SetSort(-1, false);
    FTree->clear();
    lStatus->setText(QStringLiteral("%1 zpráv v %2 kontrolovaných účtech")
                         .arg(FEngine.FMsgHeaders.size())
                         .arg(FEngine.FAccounts.size()));
    for (std::size_t i = 0; i < FEngine.FAccounts.size(); ++i)
        AddAccountNode(i);
    ResultTreeChange();
}

void TwndDrelvan_Result::ResultTreeChange() {
    const auto* node = dynamic_cast<const TResultNode*>(FTree->currentItem());
    bDetails->setEnabled(node != nullptr && node->IsMessage());
}

void TwndDrelvan_Result::ResultTreeDblClick() {
    if (FServerWork) return;
    SetStayOnTop(false);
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
    try {
        const TServerWork work(*this, false); // the message window disables us while it fetches
        deleted = ShowMessageWindow(FEngine, node->Data.AccountIndex, node->Data.MsgIndex, this);
    } catch (const std::exception& error) {
        platform::ShowErrorReport(this, error);
    }
    if (deleted) LoadHeadersAndFill();
}

void TwndDrelvan_Result::SetEditAccountCommand(TEditAccountCommand command) {
    FEditAccount = std::move(command);
    mmEditAccount->setVisible(bool(FEditAccount));
}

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
        changed = FEditAccount(this, std::size_t(node->Data.AccountIndex));
    } catch (const std::exception& error) {
        platform::ShowErrorReport(this, error);
    }
    // The row shows the account as edited: unchecked until the next load.
    if (changed) FillTree();
}

void TwndDrelvan_Result::SetStayOnTop(bool onTop) {
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = isVisible();
    // Changing the flags hides a shown window; it is shown again at once.
    FRelayering = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) show();
    FRelayering = false;
}

void TwndDrelvan_Result::setVisible(bool visible) {
    // QDialog ends a running exec() when the window hides, which re-layering must not do.
    if (FRelayering)
        QWidget::setVisible(visible);
    else
        QDialog::setVisible(visible);
}

void TwndDrelvan_Result::ResultTreeHeaderClick(int column) {
    // The header has already moved its indicator by the time a click is reported, so the
    // window's own record of the sort decides.
    const bool same = FSortColumn == column;
    SetSort(column, same ? !FSortDescending : false);
}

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

void TwndDrelvan_Result::cbxBlockedClick() {
    engine::Settings.ShowBlocked = cbxBlocked->isChecked();
    FillTree();
}

void TwndDrelvan_Result::cbxDetailsClick() {
    engine::Settings.ShowDetails = cbxDetails->isChecked();
    FillTree();
}

void TwndDrelvan_Result::SetMarks(TMarks marks) {
    {
        const QSignalBlocker quiet(FTree);
        for (QTreeWidgetItemIterator it(FTree); *it; ++it) {
            QTreeWidgetItem* item = *it;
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

void TwndDrelvan_Result::LoadHeadersAndFill() {
    if (FServerWork) return;
    try {
        const TWaitCursor wait;
        const TServerWork work(*this, true);
        {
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

bool TwndDrelvan_Result::ConfirmDeletion(const std::vector<engine::TMsgRef>& marked) {
    if (marked.empty()) {
        platform::Dialogs().Message(this, platform::MsgKind::Information, QStringLiteral("Drelvan"),
                                    QStringLiteral("Žádná zpráva není označena ke smazání."),
                                    platform::MsgButtons::Ok);
        return false;
    }
    // How many from which account, in the order of the rows.
    std::vector<std::pair<std::int32_t, int>> perAccount;
    for (const engine::TMsgRef& ref : marked) {
        if (perAccount.empty() || perAccount.back().first != ref.AccountIndex)
            perAccount.push_back({ref.AccountIndex, 0});
        ++perAccount.back().second;
    }
    QString text = DeleteQuestion(marked.size()) + u'\n';
    for (const auto& [index, count] : perAccount) {
        QString account = QStringLiteral("?");
        if (index >= 0 && std::size_t(index) < FEngine.FAccounts.size()) {
            const engine::TAccount& a = FEngine.FAccounts[std::size_t(index)];
            account = platform::BytesToText(mail::Trim(engine::FieldText(a.UserName)) + "@" +
                                            mail::Trim(engine::FieldText(a.Server)));
        }
        text += QStringLiteral("\n%1: %2").arg(account).arg(count);
    }
    return platform::Dialogs().Message(this, platform::MsgKind::Question, QStringLiteral("Drelvan"),
                                       text, platform::MsgButtons::YesNoDefaultNo) ==
           platform::MsgResult::Yes;
}

void TwndDrelvan_Result::XiButton1Click() {
    if (FServerWork) return;
    // Tree order is screen order: the DELE lines of one account go out as the rows stand.
    std::vector<engine::TMsgRef> marked;
    for (QTreeWidgetItemIterator it(FTree); *it; ++it) {
        const auto* node = dynamic_cast<const TResultNode*>(*it);
        if (node == nullptr || !node->IsMessage() || node->checkState(0) != Qt::Checked) continue;
        marked.push_back({node->Data.AccountIndex, node->Data.MsgIndex});
    }
    if (!ConfirmDeletion(marked)) return;
    const platform::MsgResult answer =
        platform::Dialogs().Message(this, platform::MsgKind::Question, QStringLiteral("Drelvan"),
                                    QStringLiteral("Chcete po smazání zpráv zavřít toto okno?"),
                                    platform::MsgButtons::YesNoCancel);
    if (answer != platform::MsgResult::Yes && answer != platform::MsgResult::No) return;
    const bool close = answer == platform::MsgResult::Yes;
    bool changed = false;
    QString notDeleted;
    try {
        const TWaitCursor wait;
        const TServerWork work(*this, true);
        if (close) hide();
        const engine::TDeleteMarkedOutcome outcome = engine::DeleteMarked(FEngine, marked);
        changed = outcome.Changed;
        notDeleted = NotDeletedText(outcome.NotDeleted); // before the reload forgets the subjects
        {
            const TLoadProgress progress(FEngine, *this, *lStatus, false);
            FEngine.LoadHeaders();
        }
        if (!close) FillTree();
    } catch (const std::exception& error) {
        // Reported, and a window hidden for closing still closes.
        platform::ShowErrorReport(this, error);
    }
    if (!notDeleted.isEmpty()) ShowWarning(this, notDeleted);
    if (changed) ShowWarning(this, QString::fromUtf8(engine::MailboxChangedText));
    if (close) done(6);
}

QString TwndDrelvan_Result::NotDeletedText(const std::vector<engine::TNotDeleted>& kept) const {
    if (kept.empty()) return {};
    QString text = QStringLiteral("Tyto zprávy se nepodařilo smazat ze serveru:");
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i == kMaxListedNotDeleted) {
            text += QStringLiteral("\n… a další (%1)").arg(kept.size() - i);
            break;
        }
        const engine::TNotDeleted& item = kept[i];
        QString subject = QStringLiteral("zpráva č. %1").arg(item.Ref.MsgIndex + 1);
        if (const engine::TMsgHeader* h = FEngine.FindMsgHeader(item.Ref.AccountIndex, item.Ref.MsgIndex))
            subject = QStringLiteral("„%1“").arg(platform::BytesToText(h->Subject));
        QString account;
        if (item.Ref.AccountIndex >= 0 && std::size_t(item.Ref.AccountIndex) < FEngine.FAccounts.size()) {
            const engine::TAccount& a = FEngine.FAccounts[std::size_t(item.Ref.AccountIndex)];
            account = platform::BytesToText(engine::FieldText(a.UserName) + "@" + engine::FieldText(a.Server));
        }
        text += QStringLiteral("\n%1: %2").arg(account, subject);
        if (!item.Reason.empty()) text += QStringLiteral(" – ") + platform::BytesToText(item.Reason);
    }
    return text;
}

void TwndDrelvan_Result::reject() {
    if (FServerWork) return;
    done(2);
}

int ShowStatusWindow(engine::TDrelvanEngine& engine, platform::IPrefStore& store,
                     TEditAccountCommand editAccount) {
    TwndDrelvan_Result window(engine);
    window.SetEditAccountCommand(std::move(editAccount));
    CenterOnScreen(window);
    {
        // A long load shows the window early, with where the load is in its status line.
        const TWaitCursor wait;
        const TLoadProgress progress(engine, window, *window.findChild<QLabel*>(QStringLiteral("lStatus")), true);
        engine.LoadHeaders();
    }
    window.FillTree();
    engine::TStatusViewSort sort;
    engine::LoadStatusView(store, sort);
    if (sort.SortColumn >= 0 && sort.SortColumn < window.ResultTree()->columnCount())
        window.SetSort(sort.SortColumn, sort.Descending);
    CenterOnScreen(window);
    const int result = window.exec();
    sort.SortColumn = window.SortColumn();
    sort.Descending = window.SortDescending();
    try {
        engine::SaveStatusView(store, sort);
    } catch (const platform::EPrefStoreError&) {
        // The sort of a tree is not worth an error box on closing.
    }
    return result;
}

int ShowStatusWindow(engine::TDrelvanEngine& engine, TEditAccountCommand editAccount) {
    const std::unique_ptr<platform::IPrefStore> store = engine::OpenPrefStore();
    return ShowStatusWindow(engine, *store, std::move(editAccount));
}

} // namespace ui
