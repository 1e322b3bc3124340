// The settings window: its header band, the preferences page, the account tree, and the
// preferences between the page and the store.
#include "app/Main.h"

#include "app/MainInternals.h"
#include "app/ShellCommands.h"
#include "engine/Passwords.h"
#include "engine/Accounts.h"
#include "engine/Prefs.h"
#include "engine/Settings.h"
#include "platform/Autorun.h"
#include "platform/Dialogs.h"
#include "platform/MailClient.h"
#include "platform/TextCodec.h"
#include "ui/HeaderBand.h"
#include "ui/WindowPlacement.h"

#include <algorithm>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace app {

using namespace engine;

namespace {

// Sizes and colours of the window.
constexpr int ClientWidth = 521;
// The starting size is a lower bound: BuildWindow takes the larger of it and the layout's size
// hint, in each direction.
constexpr int ClientHeight = 461;
constexpr int HeaderHeight = 56;
// The panel keeps this width however wide the window gets; with TreePanelBorder on both sides the
// tree itself has 175 - 2 * 10 = 155 pixels.
constexpr int TreePanelWidth = 175;
constexpr int TreePanelBorder = 10;
const QColor VersionColour(240, 202, 166);
const QColor HintColour(0, 0, 128); // navy, as the explanations of the account dialog

// An index past the end of the set gives a null pixmap, so a missing picture leaves its label
// blank. A negative index is not checked for; callers must pass 0 or more.
QPixmap HeaderPicture(int index, int size) {
    const platform::IconSet set = platform::LoadIconSet(QStringLiteral("ilHeader"));
    return index < set.frames.size() ? set.frames[index].pixmap(size, size) : QPixmap();
}

} // namespace

// Builds the band that stands in for the window's title bar and returns it for BuildWindow to
// place on top. The labels are kept in members because eventFilter recognises them by pointer: the
// plain ones drag the window, Image4 hides it.
QWidget* TappDrelvan::BuildHeader() {
    auto* band = new QFrame(this);
    Panel3 = band;
    band->setObjectName(QStringLiteral("Panel3"));
    band->setFixedHeight(HeaderHeight);
    // A child widget does not paint its own Window colour by default; without this the palette set
    // below would not show.
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, ui::kHeaderBand);
    band->setPalette(palette);

    Image1 = new QLabel(band);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(49, 48);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(platform::LoadAppIcon().pixmap(48, 48));

    // Changes the text colour alone, on a copy of the label's palette, so the other colour roles
    // stay as they were.
    auto coloured = [](QLabel* label, const QColor& colour) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    };
    Label1 = new QLabel(MainWindowCaption, band);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont title = Label1->font();
    title.setBold(true);
    // The font sizes here are in pixels because the band's height is fixed in pixels; a size in
    // points would grow with the screen's resolution and could outgrow the band.
    title.setPixelSize(19);
    Label1->setFont(title);
    coloured(Label1, Qt::white);

    const TVersionInfo& info = VersionInfo();
    lVersion = new QLabel(QStringLiteral("%1.%2").arg(info.FileMajor).arg(info.FileMinor), band);
    lVersion->setObjectName(QStringLiteral("lVersion"));
    QFont version(QStringLiteral("Verdana"));
    version.setBold(true);
    version.setItalic(true);
    version.setPixelSize(27);
    lVersion->setFont(version);
    coloured(lVersion, VersionColour);

    lCopy = new QLabel(info.LegalNotice, band);
    lCopy->setObjectName(QStringLiteral("lCopy"));
    QFont copy = lCopy->font();
    copy.setBold(true);
    lCopy->setFont(copy);
    coloured(lCopy, QColor(192, 192, 192));

    auto headerPicture = [this, band](const char* name, const QString& hint, int index) {
        auto* picture = new QLabel(band);
        picture->setObjectName(QString::fromLatin1(name));
        picture->setToolTip(hint);
        picture->setPixmap(HeaderPicture(index, 16));
        picture->setCursor(Qt::PointingHandCursor);
        // A QLabel has no clicked signal, so the click is put together from mouse events in
        // eventFilter.
        picture->installEventFilter(this);
        return picture;
    };
    // The one picture in the corner is the window's close, and closing never ends the program:
    // ending it stays with "Ukončit" below and the tray's "Konec", away from a habitual click.
    Image4 = headerPicture("Image4", QStringLiteral("Schovat (Drelvan dál hlídá schránky)"), 0);

    auto* titles = new QGridLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setHorizontalSpacing(10);
    titles->setVerticalSpacing(0);
    titles->addWidget(Label1, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    titles->addWidget(lVersion, 0, 1, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
    titles->addWidget(lCopy, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    // The empty third column takes the spare width, which keeps the version next to the title
    // instead of drifting to the right.
    titles->setColumnStretch(2, 1);

    auto* pictures = new QVBoxLayout;
    pictures->setContentsMargins(0, 0, 0, 0);
    pictures->setSpacing(4);
    pictures->addWidget(Image4);
    pictures->addStretch();

    auto* row = new QHBoxLayout(band);
    // The 4 pixels above and below leave 56 - 8 = 48, exactly the height of Image1.
    row->setContentsMargins(4, 4, 6, 4);
    row->setSpacing(8);
    row->addWidget(Image1);
    row->addLayout(titles, 1);
    row->addLayout(pictures);

    // These five are the drag handles. eventFilter tests for the same five, so a new handle has to
    // be added in both places. Image4 stays out because a press on it must not start a move.
    for (QWidget* handle :
         {static_cast<QWidget*>(band), static_cast<QWidget*>(Image1), static_cast<QWidget*>(Label1),
          static_cast<QWidget*>(lCopy), static_cast<QWidget*>(lVersion)})
        handle->installEventFilter(this);
    return band;
}

// Creates the controls without values; PutPrefsOnPage fills them and SavePrefs reads them back. A
// new preference therefore needs a control here, a line in PutPrefsOnPage and two in SavePrefs,
// one from the control to FPage and one from FPage to Settings.
QWidget* TappDrelvan::BuildPrefsPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("PrefsPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    auto* clientLabel = new QLabel(QStringLiteral("Poštovní klient:"), page);
    eClient = new QLineEdit(page);
    eClient->setObjectName(QStringLiteral("eClient"));
    clientLabel->setBuddy(eClient);
    sbOpenEC = new QToolButton(page);
    sbOpenEC->setObjectName(QStringLiteral("sbOpenEC"));
    sbOpenEC->setText(QStringLiteral("..."));
    sbOpenEC->setToolTip(QStringLiteral("Vybrat"));
    sbOpenEC->setCursor(Qt::PointingHandCursor);
    SpeedButton1 = new QToolButton(page);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    // value() returns an empty icon when the set has no such frame, where plain indexing would
    // read out of range.
    SpeedButton1->setIcon(platform::LoadIconSet(QStringLiteral("ilMenu")).frames.value(imgClient));
    SpeedButton1->setToolTip(QStringLiteral("načíst ze systému"));
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    auto* clientRow = new QHBoxLayout;
    clientRow->setSpacing(2);
    clientRow->addWidget(eClient, 1);
    clientRow->addWidget(sbOpenEC);
    clientRow->addWidget(SpeedButton1);
    layout->addWidget(clientLabel);
    layout->addLayout(clientRow);
    layout->addSpacing(6);

    // Each call appends its box to the layout, so the order of the calls below is the order on the
    // page.
    auto box = [page, layout](const char* name, const QString& caption) {
        auto* check = new QCheckBox(caption, page);
        check->setObjectName(QString::fromLatin1(name));
        check->setCursor(Qt::PointingHandCursor);
        layout->addWidget(check);
        return check;
    };
    cbxCheckAtStartup =
        box("cbxCheckAtStartup", QStringLiteral("Zkontrolovat všechny schránky při spuštění"));
    cbxShowErrors = box("cbxShowErrors", QStringLiteral("Hlásit chyby vždy"));
    cbxShowDlg = box("cbxShowDlg", QStringLiteral("Když jsou nové zprávy, zobrazit dialog"));
    cbxBalloon = box("cbxBalloon", QStringLiteral("Zobrazovat balónové zprávy"));
    cbxNoticeCountOnly = box("cbxNoticeCountOnly", QStringLiteral("V oznámení jen počet zpráv"));
    cbxCountRule = box("cbxCountRule", QStringLiteral("Hlásit každou změnu počtu zpráv"));
    cbxCountRule->setToolTip(QStringLiteral("Bez zaškrtnutí jsou nové jen zprávy, které od minulé kontroly "
                                            "přibyly. Zaškrtnuté: za nové se hlásí každá změna počtu zpráv, "
                                            "i smazání jinde."));
    cbxShowDetails =
        box("cbxShowDetails", QStringLiteral("Zobrazovat podrobnosti o přijatých zprávách"));
    cbxBlocked = box("cbxBlocked", QStringLiteral("Zobrazovat blokované zprávy"));
    cbxSound = box("cbxSound", QStringLiteral("Signalizovat události zvukem"));
    cbxExpand = box("cbxExpand", QStringLiteral("Rozbalit strom se zprávami"));
    cbxRun = box("cbxRun", QStringLiteral("Spustit po přihlášení do systému"));
    auto radio = [page, layout](const char* name, const QString& caption) {
        auto* button = new QRadioButton(caption, page);
        button->setObjectName(QString::fromLatin1(name));
        button->setCursor(Qt::PointingHandCursor);
        // The pair starts disabled to match the unticked cbxRun; cbxRunClick enables it. Both
        // buttons have the page as parent, which is what makes them exclude each other.
        button->setEnabled(false);
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(button, 1);
        layout->addLayout(row);
        return button;
    };
    rbAll = radio("rbAll", QStringLiteral("pro všechny uživatele"));
    rbThis =
        radio("rbThis", QStringLiteral("jen pro tohoto uživatele (%1)").arg(CurrentUserName()));
    cbxAutoUpdate =
        box("cbxAutoUpdate", QStringLiteral("Zkontrolovat novou verzi automaticky při spuštění"));
    layout->addStretch(1);

    connect(sbOpenEC, &QToolButton::clicked, this, [this] { Guarded([this] { cmOpenEC(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { Guarded([this] { SpeedButton1Click(); }); });
    // toggled also fires when PutPrefsOnPage sets the box, and that is how the radio buttons get
    // enabled for an existing entry. The radio buttons below use clicked, which setChecked does
    // not raise, so filling the page does not write the autorun choice through them.
    connect(cbxRun, &QCheckBox::toggled, this, [this] { Guarded([this] { cbxRunClick(); }); });
    connect(rbAll, &QRadioButton::clicked, this, [this] { Guarded([this] { rbRunClick(); }); });
    connect(rbThis, &QRadioButton::clicked, this, [this] { Guarded([this] { rbRunClick(); }); });
    return page;
}

// The window is built on first need, and a non-null FTree is the sign that it exists; later calls
// return at once. Methods that touch the widgets test FTree for the same reason.
void TappDrelvan::EnsureWindow() {
    if (FTree != nullptr) return;
    BuildWindow();
    // ShowPrefs may have run before there was a window. Its values then wait in FPage and reach
    // the new controls here.
    if (FPageFilled) PutPrefsOnPage();
    FillAccountTree();
}

// Creates the widgets and connects them but fills in no data. It must run once only, since a
// second run would put a second set of children into the same window; EnsureWindow sees to that.
void TappDrelvan::BuildWindow() {
    // The command is a pointer to a member function, so one lambda serves the buttons on both
    // sides of the window and in the bottom bar.
    auto button = [this](const char* name, const QString& caption, void (TappDrelvan::*command)()) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this,
                [this, command] { Guarded([this, command] { (this->*command)(); }); });
        return b;
    };

    // Left: the account tree.
    auto* FlatPanel1 = new QWidget(this);
    FlatPanel1->setObjectName(QStringLiteral("FlatPanel1"));
    FlatPanel1->setFixedWidth(TreePanelWidth);
    auto* treeLayout = new QVBoxLayout(FlatPanel1);
    treeLayout->setContentsMargins(TreePanelBorder, TreePanelBorder, TreePanelBorder,
                                   TreePanelBorder);
    FTree = new QTreeWidget(FlatPanel1);
    FTree->setObjectName(QStringLiteral("Tree"));
    FTree->setColumnCount(1);
    FTree->setHeaderHidden(true);
    FTree->setIndentation(14); // the 175-pixel panel keeps more of the user names
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    treeLayout->addWidget(FTree);
    // itemChanged also fires when code sets a text, an icon or a check state. TreeChecking sorts
    // out those calls by FFilling.
    connect(FTree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item) { Guarded([this, item] { TreeChecking(item); }); });
    connect(FTree, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guarded([this] { cmEdit(); }); });

    TreePopup = new QMenu(this);
    TreePopup->setObjectName(QStringLiteral("TreePopup"));
    {
        QAction* addServer = TreePopup->addAction(QStringLiteral("Přidat server..."));
        addServer->setObjectName(QStringLiteral("pmAddSvr"));
        TreePopup->addSeparator()->setObjectName(QStringLiteral("MenuItem2"));
        QAction* add = TreePopup->addAction(QStringLiteral("Přidat schránku..."));
        add->setObjectName(QStringLiteral("pmAdd"));
        connect(add, &QAction::triggered, this, [this] { Guarded([this] { cmAdd(); }); });
        pmEdit = TreePopup->addAction(QStringLiteral("Upravit schránku..."));
        pmEdit->setObjectName(QStringLiteral("pmEdit"));
        connect(pmEdit, &QAction::triggered, this, [this] { Guarded([this] { cmEdit(); }); });
        TreePopup->addSeparator()->setObjectName(QStringLiteral("MenuItem6"));
        pmDel = TreePopup->addAction(QStringLiteral("Odebrat"));
        pmDel->setObjectName(QStringLiteral("pmDel"));
        connect(pmDel, &QAction::triggered, this, [this] { Guarded([this] { cmDel(); }); });
    }
    connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The node under the pointer is the one the menu's commands act on.
        if (QTreeWidgetItem* item = FTree->itemAt(at)) FTree->setCurrentItem(item);
        UpdateAccountCommands();
        TreePopup->popup(FTree->viewport()->mapToGlobal(at));
    });
    connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { UpdateAccountCommands(); });
    FTree->installEventFilter(this); // Enter on an account node opens it

    // Right: the preferences page and the account buttons.
    auto* Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* right = new QVBoxLayout(Panel1);
    right->setContentsMargins(0, TreePanelBorder, TreePanelBorder, TreePanelBorder);
    right->addWidget(BuildPrefsPage(), 1);
    // Without an account the window says how to begin.
    lNoAccounts = new QLabel(QStringLiteral("Zatím nesledujete žádnou schránku. Přidejte ji "
                                            "tlačítkem „Přidat...“."),
                             Panel1);
    lNoAccounts->setObjectName(QStringLiteral("lNoAccounts"));
    lNoAccounts->setWordWrap(true);
    QPalette hint = lNoAccounts->palette();
    hint.setColor(QPalette::WindowText, HintColour);
    lNoAccounts->setPalette(hint);
    // Hidden until FillAccountTree knows whether there are accounts.
    lNoAccounts->setVisible(false);
    right->addWidget(lNoAccounts);
    auto* accountButtons = new QHBoxLayout;
    accountButtons->addWidget(button("bAdd", QStringLiteral("&Přidat..."), &TappDrelvan::cmAdd));
    bEdit = button("bEdit", QStringLiteral("&Upravit..."), &TappDrelvan::cmEdit);
    bDel = button("bDel", QStringLiteral("&Odebrat"), &TappDrelvan::cmDel);
    accountButtons->addWidget(bEdit);
    accountButtons->addWidget(bDel);
    accountButtons->addStretch(1);
    bMovePasswords = button("bMovePasswords", QStringLiteral("Hesla do klíčenky..."), &TappDrelvan::cmMovePasswords);
    bMovePasswords->setToolTip(QStringLiteral("Přesune hesla uložená v souboru Drelvanu do klíčenky plochy."));
    accountButtons->addWidget(bMovePasswords);
    right->addLayout(accountButtons);
    // Has to come after both the menu and the buttons exist, because with FTree set
    // UpdateAccountCommands uses bEdit, bDel, pmEdit and pmDel without a check. The tree is still
    // empty, so the four start disabled.
    UpdateAccountCommands();

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    middle->addWidget(FlatPanel1);
    middle->addWidget(Panel1, 1);

    // Bottom bar.
    auto* Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(TreePanelBorder, 6, TreePanelBorder, 6);
    bottom->addWidget(button("bRun", QStringLiteral("Zobrazit &stav..."), &TappDrelvan::cmStatus));
    bottom->addWidget(
        button("LbSpeedButton1", QStringLiteral("&Zkontrolovat schránky"), &TappDrelvan::CheckByHand));
    bottom->addStretch(1);
    bottom->addWidget(button("BitBtn1", QStringLiteral("U&končit"), &TappDrelvan::cmExit));
    QPushButton* ok = button("bOK", QStringLiteral("OK"), &TappDrelvan::bOKClick);
    QFont bold = ok->font();
    bold.setBold(true);
    ok->setFont(bold);
    bottom->addWidget(ok);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(BuildHeader());
    root->addLayout(middle, 1);
    root->addWidget(Panel2);
    // A small screen scrolls the settings; the bar with OK and Ukončit stays in view.
    ui::ScrollContent(*this, Panel2);

    setMinimumSize(130, 50);
    setMaximumSize(1280, 1024);
    // The limits are set first, so they also bound this resize. The larger value wins in each
    // direction: a hint of 600 x 400 gives 600 x 461.
    resize(QSize(ClientWidth, ClientHeight).expandedTo(sizeHint()));
    // From here on the header does the caption's work: eventFilter moves the window by it and
    // hides the window through Image4.
    StripCaption(*this);
    // Placed once: where the user drags it, it stays across hiding and showing.
    ui::CenterOnScreen(*this);
}

// Returning true ends the event here, false hands it on to the widget. Three sources are told
// apart: the tree's keys, the close picture and the drag handles.
bool TappDrelvan::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FTree && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            FocusedAccount(true) >= 0) {
            Guarded([this] { cmEdit(); });
            return true;
        }
        // Other keys, and Enter on a server node, go on to the tree, so its own keyboard handling
        // keeps working.
        return false;
    }
    if (watched == Image4) {
        // The picture acts as a button: on release over it.
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The label that got the press also gets the release, even when the pointer has left
            // it. Testing the position lets the user back out by dragging off the picture before
            // letting go.
            if (Image4->rect().contains(mouse->position().toPoint())) Guarded([this] { bOKClick(); });
            return true;
        }
        // The press is swallowed too. A label passes an unhandled press to its parent, and the
        // band would take it as the start of a move.
        return event->type() == QEvent::MouseButtonPress;
    }
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == Panel3 || watched == Image1 || watched == Label1 || watched == lCopy ||
         watched == lVersion)) {
        DragMove(*this); // cmMoveForm: any button moves the window
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The flag is cleared before the read, so it is false even when ReadPrefs throws.
void TappDrelvan::LoadPrefs() {
    FSavedSinceLoad = false;
    ReadPrefs(*FStore, Settings);
}

// Wraps LoadPrefs for callers that must carry on after a failed read. FPrefsProblemShown is not
// reset by a later good read, so a second failure stays silent as well.
void TappDrelvan::LoadPrefsReportingOnce() {
    try {
        LoadPrefs();
    } catch (const std::exception& error) {
        // The values that could be read apply; a damaged file is reported once, not at every show.
        if (FPrefsProblemShown) return;
        FPrefsProblemShown = true;
        ShowError(ErrorText(error));
    }
}

// Values go in two steps, from the controls to FPage and from FPage to Settings, and then to the
// store. The autorun choice is not among them: cbxRunClick and rbRunClick write it at the moment
// of the click.
void TappDrelvan::SavePrefs() {
    // A page that was never filled holds no choice of the user's: saving it would erase them.
    if (!FPageFilled) return;
    // Without a window there are no controls to read, and FPage still holds what ShowPrefs copied
    // into it, so the second step works either way.
    if (FTree != nullptr) {
        FPage.CheckAtStartup = cbxCheckAtStartup->isChecked();
        FPage.ShowErrors = cbxShowErrors->isChecked();
        FPage.ShowDlg = cbxShowDlg->isChecked();
        FPage.ShowBalloons = cbxBalloon->isChecked();
        FPage.NoticeCountOnly = cbxNoticeCountOnly->isChecked();
        FPage.ReportCountChanges = cbxCountRule->isChecked();
        FPage.ShowDetails = cbxShowDetails->isChecked();
        FPage.ShowBlocked = cbxBlocked->isChecked();
        FPage.UseSound = cbxSound->isChecked();
        FPage.ExpandTree = cbxExpand->isChecked();
        FPage.AutoCheckUpdate = cbxAutoUpdate->isChecked();
        FPage.MailClient = eClient->text();
    }
    // StorageBeforeSaveProps: the page's state becomes the preferences.
    Settings.CheckAtStartup = FPage.CheckAtStartup;
    Settings.ShowErrors = FPage.ShowErrors;
    Settings.ShowDlg = FPage.ShowDlg;
    Settings.ShowBalloons = FPage.ShowBalloons;
    Settings.NoticeCountOnly = FPage.NoticeCountOnly;
    Settings.ReportCountChanges = FPage.ReportCountChanges;
    Settings.ShowDetails = FPage.ShowDetails;
    Settings.ShowBlocked = FPage.ShowBlocked;
    Settings.UseSound = FPage.UseSound;
    Settings.ExpandTree = FPage.ExpandTree;
    Settings.AutoCheckUpdate = FPage.AutoCheckUpdate;
    // The trimmed text goes to Settings; FPage and the field keep what the user typed.
    Settings.MailClient = TrimmedMailClient(FPage.MailClient);
    // Set before the write, so it stays true even when WritePrefs throws. It says that Settings
    // took over the page, not that the store did.
    FSavedSinceLoad = true;
    WritePrefs(*FStore, Settings);
}

// Takes a copy of Settings into FPage, so edits on the page leave Settings alone until SavePrefs.
// It works without a window too; EnsureWindow then puts the copy on the page later.
void TappDrelvan::ShowPrefs() {
    // From now on SavePrefs has something to save; before this it returns without writing.
    FPageFilled = true;
    // An empty client is filled from the system's default mail program, straight into Settings.
    // That happens in memory; the store gets it with the next SavePrefs.
    if (Settings.MailClient.isEmpty()) {
        QString name;
        platform::GetDefaultClient(QStringLiteral("Mail"), name, Settings.MailClient);
    }
    FPage = Settings;
    if (FTree != nullptr) PutPrefsOnPage();
}

// Needs a built window, which both callers make sure of. The autorun state is read from the system
// each time, not from FPage, so a change made elsewhere shows up here.
void TappDrelvan::PutPrefsOnPage() {
    const QString path = ExecutablePath();
    const bool all = platform::IsAutorun(platform::arLocalMachine, AutorunName(), path);
    const bool mine = platform::IsAutorun(platform::arCurrentUser, AutorunName(), path);
    // Exclusive buttons cannot both be cleared; the later one wins when both entries exist.
    rbAll->setAutoExclusive(false);
    rbThis->setAutoExclusive(false);
    // With both entries present rbAll is cleared and rbThis checked; with neither, both are
    // cleared, which is possible only while exclusivity is off.
    rbAll->setChecked(all && !mine);
    rbThis->setChecked(mine);
    rbAll->setAutoExclusive(true);
    rbThis->setAutoExclusive(true);
    // A change of the box runs cbxRunClick, which enables or disables the radio buttons. Setting
    // the same value raises no signal, but then they are already in the right state.
    cbxRun->setChecked(all || mine);

    cbxCheckAtStartup->setChecked(FPage.CheckAtStartup);
    cbxShowErrors->setChecked(FPage.ShowErrors);
    cbxShowDlg->setChecked(FPage.ShowDlg);
    cbxBalloon->setChecked(FPage.ShowBalloons);
    cbxNoticeCountOnly->setChecked(FPage.NoticeCountOnly);
    cbxCountRule->setChecked(FPage.ReportCountChanges);
    cbxShowDetails->setChecked(FPage.ShowDetails);
    cbxBlocked->setChecked(FPage.ShowBlocked);
    cbxSound->setChecked(FPage.UseSound);
    cbxExpand->setChecked(FPage.ExpandTree);
    cbxAutoUpdate->setChecked(FPage.AutoCheckUpdate);
    eClient->setText(FPage.MailClient);
}

// Ticking the box only opens the choice between the two radio buttons; rbRunClick writes it.
// Unticking acts at once and passes false for both places.
void TappDrelvan::cbxRunClick() {
    const bool on = cbxRun->isChecked();
    rbAll->setEnabled(on);
    rbThis->setEnabled(on);
    if (!on) WriteAutorunChoice(false, false, ExecutablePath());
}

void TappDrelvan::rbRunClick() {
    WriteAutorunChoice(rbAll->isChecked(), rbThis->isChecked(), ExecutablePath());
}

void TappDrelvan::cmOpenEC() {
    const QString file =
        platform::Dialogs().OpenFile(this, QStringLiteral("Výběr poštovního klienta..."),
                                     QStringLiteral("Spustitelné programy (*)"), QString());
    // A cancelled dialog gives an empty name and leaves the field as it was. The absolute path
    // keeps the entry independent of the current directory.
    if (!file.isEmpty()) eClient->setText(QFileInfo(file).absoluteFilePath());
}

// Unlike ShowPrefs, this replaces whatever the field holds and does not touch Settings. If no
// command is found the field becomes empty.
void TappDrelvan::SpeedButton1Click() {
    QString name, command;
    platform::GetDefaultClient(QStringLiteral("Mail"), name, command);
    eClient->setText(command);
}

// Rebuilds the tree from the engine's accounts. The nodes hold indexes into that list, not copies,
// so adding, removing or reordering accounts calls for a new fill; otherwise a node would point at
// another account.
void TappDrelvan::FillAccountTree() {
    if (FTree == nullptr) return; // building the window fills it
    // Setting texts and check states below raises itemChanged. With this flag up TreeChecking
    // ignores it; without it the fill would be taken for clicks of the user.
    FFilling = true;
    FTree->setUpdatesEnabled(false);
    // Deletes the items, so a QTreeWidgetItem pointer must not be kept across a fill.
    FTree->clear();
    const QIcon serverImage = platform::LoadIconSet(QStringLiteral("ilTree")).frames.value(0);
    const TAccounts& accounts = FEngine->FAccounts;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const TAccount& account = accounts[i];
        const int index = static_cast<int>(i);
        // Accounts with the same server share one node, whatever the case of the name. Servers
        // "A", "b", "a" give two nodes: the third account joins the first node, which keeps the
        // caption "A".
        QTreeWidgetItem* server = FindServerNode(FieldText(account.Server));
        if (server == nullptr) {
            server = new QTreeWidgetItem(FTree);
            // A server node carries the index of its first account. FindServerNode looks up the
            // server name through it, and FocusedAccount(false) returns it.
            server->setData(0, Qt::UserRole, index);
            server->setText(0, platform::BytesToText(FieldText(account.Server)));
            server->setIcon(0, serverImage);
            server->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        }
        auto* node = new QTreeWidgetItem(server);
        node->setData(0, Qt::UserRole, index);
        node->setText(0, platform::BytesToText(FieldText(account.UserName)));
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        node->setCheckState(0, account.Active != 0 ? Qt::Checked : Qt::Unchecked);
    }
    FTree->expandAll();
    // Nothing is selected after a fill, so the edit and remove commands stay off until the user
    // picks an account.
    FTree->setCurrentItem(nullptr);
    FTree->setUpdatesEnabled(true);
    FFilling = false;
    lNoAccounts->setVisible(accounts.empty());
    // Without an account the user's next step is adding one.
    if (accounts.empty())
        if (auto* add = findChild<QPushButton*>(QStringLiteral("bAdd"))) add->setFocus();
    // Shown while at least one account's password is outside the keyring. With no accounts any_of
    // gives false and the button is hidden.
    bMovePasswords->setVisible(std::any_of(accounts.begin(), accounts.end(),
                                           [](const TAccount& a) { return !engine::PasswordInKeyring(a); }));
    // The window grows to show what it holds (the hint too), within the screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Hiding or showing a widget only posts a layout request; it had to be delivered above for
    // sizeHint to count the change. The window grows and never shrinks here: 521 x 461 with a hint
    // of 500 x 490 becomes 521 x 490. If nothing grows it is not moved either.
    if (const QSize wanted = size().expandedTo(sizeHint()); wanted != size()) {
        resize(wanted);
        ui::FitToScreen(*this);
    }
    UpdateAccountCommands();
}

void TappDrelvan::UpdateAccountCommands() {
    if (FTree == nullptr) return;
    // A server node does not count, so the commands are off there although the node carries a
    // valid index.
    const bool account = FocusedAccount(true) >= 0;
    bEdit->setEnabled(account);
    bDel->setEnabled(account);
    pmEdit->setEnabled(account);
    pmDel->setEnabled(account);
}

QTreeWidgetItem* TappDrelvan::FindServerNode(const std::string& Server) const {
    const TAccounts& accounts = FEngine->FAccounts;
    if (FTree == nullptr) return nullptr;
    const QString wanted = platform::BytesToText(Server);
    // The walk visits account nodes too, and they match the same server. A parent comes before its
    // children, though, and its index belongs to an account with that server, so the first match
    // is the server node.
    for (QTreeWidgetItemIterator it(FTree); *it != nullptr; ++it) {
        const int index = (*it)->data(0, Qt::UserRole).toInt();
        // A node whose index no longer fits the list is passed over.
        if (index < 0 || static_cast<std::size_t>(index) >= accounts.size()) continue;
        if (platform::BytesToText(FieldText(accounts[index].Server))
                .compare(wanted, Qt::CaseInsensitive) == 0)
            return *it;
    }
    return nullptr;
}

// Returns the account's index or -1. With accountNodeOnly a server node gives -1; without it, the
// server's first account. The range check covers a tree that is older than the list.
int TappDrelvan::FocusedAccount(bool accountNodeOnly) const {
    if (FTree == nullptr) return -1; // nothing can be focused in a window never built
    const QTreeWidgetItem* item = FTree->currentItem();
    if (item == nullptr || (accountNodeOnly && item->parent() == nullptr)) return -1;
    const int index = item->data(0, Qt::UserRole).toInt();
    return index >= 0 && static_cast<std::size_t>(index) < FEngine->FAccounts.size() ? index : -1;
}

// Takes a tick in the tree over into the account's Active. Server nodes have no box and are
// dropped by the test for a parent.
void TappDrelvan::TreeChecking(QTreeWidgetItem* item) {
    if (FFilling || item == nullptr || item->parent() == nullptr) return;
    const int index = item->data(0, Qt::UserRole).toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= FEngine->FAccounts.size()) return;
    const std::uint8_t active = item->checkState(0) == Qt::Checked ? 1 : 0;
    // itemChanged does not say what changed; an equal value means there is nothing to store, so no
    // account change is started.
    if (FEngine->FAccounts[index].Active == active) return;
    // The tree is not rebuilt under the box the user is clicking.
    ChangeAccountsWhenFree(
        [index, active](TAccounts& accounts) {
            // The lambda holds copies of index and active and checks the range against the list it
            // is given, so it does not rely on the list being the one tested above.
            if (static_cast<std::size_t>(index) < accounts.size()) accounts[index].Active = active;
        },
        false);
}

} // namespace app
