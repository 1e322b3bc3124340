#include "ui/MsgDlg.h"

#include "engine/ServerOps.h"
#include "mail/ByteText.h"
#include "platform/Dialogs.h"
#include "platform/TextCodec.h"
#include "ui/HeaderBand.h"
#include "ui/MailDate.h"
#include "ui/WindowPlacement.h"
#include "ui/MsgDisplayText.h"
#include "ui/ServerProgress.h"
#include "ui/TopWnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace ui {

namespace {

constexpr int kFileIndexRole = Qt::UserRole;       // position in Attachments
constexpr int kContentTypeRole = Qt::UserRole + 1; // first sub-text
constexpr int kSizeRole = Qt::UserRole + 2;        // second sub-text
constexpr int kTypeTextRole = Qt::UserRole + 3;    // the content type as words

// The MIME database's description of a content type, in Czech as the rest of the window
// whatever the user's locale; the type itself when the database does not know it.
QString TypeDescription(const QString& contentType) {
    const QString name = contentType.section(u';', 0, 0).trimmed().toLower();
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    if (!type.isValid()) return contentType;
    // The database answers in the default locale's language.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    const QString comment = type.comment();
    QLocale::setDefault(previous);
    return comment.isEmpty() ? contentType : comment;
}

QPixmap Picture(const QString& resource, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(resource);
    QPainter painter(&pixmap);
    svg.render(&painter);
    return pixmap;
}

// The bytes of a text shown line by line; each line goes through the one text helper, so a
// source that mixes UTF-8 and windows-1250 parts shows each part as well as it can.
template <class Lines> QString LinesToText(const Lines& lines) {
    QString text;
    bool first = true;
    for (const std::string_view line : lines) {
        if (!first) text += QLatin1Char('\n');
        first = false;
        text += platform::BytesToText(line);
    }
    return text;
}

// Shows the wait cursor for one scope, whichever way the scope is left.
class TWaitCursor {
public:
    TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Underlines the attachment under the mouse, as a link would be.
class THotItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->state & QStyle::State_MouseOver) option->font.setUnderline(true);
    }
};

// The gutter beside the source view; the view draws it.
class TGutter : public QWidget {
public:
    explicit TGutter(TSourceView* view) : QWidget(view), FView(view) {}
    QSize sizeHint() const override { return {FView->GutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { FView->PaintGutter(event); }

private:
    TSourceView* FView;
};

void ShowMessage(QWidget* parent, platform::MsgKind kind, const QString& text) {
    platform::Dialogs().Message(parent, kind, QStringLiteral("Drelvan"), text,
                                platform::MsgButtons::Ok);
}

// Writes `data` to `path` whole or not at all: a full disk or a failed write leaves an existing
// file as it was instead of cut short. False with the reason in `problem` when it failed.
bool SaveWhole(const QString& path, const std::string& data, QString& problem) {
    QSaveFile out(path);
    // The explicit flush: QSaveFile's commit does not notice when writing out its buffer fails.
    if (out.open(QIODevice::WriteOnly) &&
        out.write(data.data(), qint64(data.size())) == qint64(data.size()) && out.flush() &&
        out.commit())
        return true;
    problem = out.errorString();
    return false;
}

QLineEdit* ReadOnlyField(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
}

// The attachment's name as text where the message gave it one, else its bytes.
const std::string& ShownFileName(const mail::TAttachedFile& file) {
    return file.FileNameText.empty() ? file.FileName : file.FileNameText;
}

} // namespace

namespace {

// Controls would end up in a file name, and from there in terminals and scripts.
void RemoveControls(QString& name) {
    name.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7F && u <= 0x9F);
    });
}

} // namespace

QString ProposedMessageName(const std::string& subjectText) {
    QString name = QString::fromStdString(SafeFileName(subjectText));
    RemoveControls(name);
    return name;
}

QString ProposedAttachmentName(const std::string& fileName) {
    QString name = platform::BytesToText(fileName);
    RemoveControls(name);
    // Only the name part: a name from a message must not steer the dialog into another folder.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // No hidden file, and neither "." nor "..".
    qsizetype dots = 0;
    while (dots < name.size() && name[dots] == u'.')
        ++dots;
    return name.mid(dots);
}

std::string SafeFileName(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        switch (c) {
        case '!':
        case '"':
        case '%':
        case '\'':
        case '*':
        case '.':
        case '/':
        case ':':
        case '>':
        case '?':
        case '\\':
        case '|':
            c = ' ';
            break;
        default:
            break;
        }
    }
    return out;
}

// ---- TSourceView ----

TSourceView::TSourceView(QWidget* parent) : QPlainTextEdit(parent), FGutter(new TGutter(this)) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::families().contains(QStringLiteral("Courier New"))
                     ? QFont(QStringLiteral("Courier New"))
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    setFont(font);
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy != 0)
            FGutter->scroll(0, dy);
        else
            FGutter->update(0, rect.y(), FGutter->width(), rect.height());
    });
    setViewportMargins(GutterWidth(), 0, 0, 0);
}

int TSourceView::Digits() const {
    int digits = 1;
    for (int last = std::max(0, blockCount() - 1); last >= 10; last /= 10)
        ++digits;
    return std::max(4, digits);
}

QString TSourceView::LineNumberText(int line) const {
    return QStringLiteral("%1").arg(line, Digits(), 10, QLatin1Char('0'));
}

int TSourceView::GutterWidth() const {
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * Digits();
}

void TSourceView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    FGutter->setGeometry(area.left(), area.top(), GutterWidth(), area.height());
}

void TSourceView::PaintGutter(QPaintEvent* event) {
    QPainter painter(FGutter);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.setFont(font());
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        if (block.isVisible() && top + height >= event->rect().top())
            painter.drawText(0, top, FGutter->width() - 4, fontMetrics().height(), Qt::AlignRight,
                             LineNumberText(block.blockNumber()));
        block = block.next();
        top += height;
    }
}

// ---- TwndDrelvan_Msg ----

TwndDrelvan_Msg::TwndDrelvan_Msg(engine::TDrelvanEngine& engine)
    : QDialog(nullptr), TMW(nullptr), FEngine(engine), lMailbox(new QLabel),
      PriorityIcon(new QLabel), LbButton1(new QPushButton(QStringLiteral("Smazat ze serveru"))),
      eFrom(ReadOnlyField("eFrom")), eTo(ReadOnlyField("eTo")), eSubject(ReadOnlyField("eSubject")),
      eSent(ReadOnlyField("eSent")), eSize(ReadOnlyField("eSize")), pc(new QTabWidget),
      Memo(new QPlainTextEdit), List(new QListWidget),
      bSave(new QPushButton(QStringLiteral("Uložit..."))), eAI(ReadOnlyField("eAI")),
      eAS(ReadOnlyField("eAS")), SynMemo(new TSourceView),
      XiButton1(new QPushButton(QStringLiteral("Uložit..."))),
      LbButton3(new QPushButton(QStringLiteral("Zavřít"))) {
    setObjectName(QStringLiteral("wndDrelvan_Msg"));
    setWindowTitle(QStringLiteral("Drelvan"));
    setModal(true);
    setSizeGripEnabled(true);
    VopMsg.CharSet = "ISO-8859-1";
    VopMsg.ClearRawMailAfterParse = false;

    lMailbox->setObjectName(QStringLiteral("lMailbox"));
    PriorityIcon->setObjectName(QStringLiteral("PriorityIcon"));
    LbButton1->setObjectName(QStringLiteral("LbButton1"));
    pc->setObjectName(QStringLiteral("pc"));
    Memo->setObjectName(QStringLiteral("Memo"));
    List->setObjectName(QStringLiteral("List"));
    bSave->setObjectName(QStringLiteral("bSave"));
    SynMemo->setObjectName(QStringLiteral("SynMemo"));
    XiButton1->setObjectName(QStringLiteral("XiButton1"));
    LbButton3->setObjectName(QStringLiteral("LbButton3"));

    // Header band: picture, title, mailbox, priority mark, delete button.
    PriorityIcon->setPixmap(Picture(QStringLiteral(":/icons/msg-priority.svg"), 24));
    PriorityIcon->setFixedSize(24, 24);
    PriorityIcon->setToolTip(QStringLiteral("Vysoká priorita"));
    PriorityIcon->hide();
    const THeaderBand header =
        MakeHeaderBand(Picture(QStringLiteral(":/icons/msg-envelope.svg"), 48),
                       QStringLiteral("Zpráva"), lMailbox);
    header.Layout->addWidget(PriorityIcon);
    header.Layout->addWidget(LbButton1);

    // Header fields of the message.
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(4);
    const struct {
        const char* caption;
        QLineEdit* edit;
    } rows[] = {{"Odesílatel:", eFrom},
                {"Příjemce:", eTo},
                {"Předmět:", eSubject},
                {"Odesláno:", eSent},
                {"Velikost:", eSize}};
    int row = 0;
    for (const auto& r : rows) {
        auto* label = new QLabel(QString::fromUtf8(r.caption));
        label->setBuddy(r.edit);
        fields->addWidget(label, row, 0);
        fields->addWidget(r.edit, row, 1);
        ++row;
    }
    fields->setColumnStretch(1, 1);

    // " Obsah ": the text above the attachments.
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    List->setViewMode(QListView::IconMode);
    List->setIconSize(QSize(32, 32));
    List->setGridSize(QSize(120, 60));
    List->setMovement(QListView::Static);
    List->setResizeMode(QListView::Adjust);
    // One line per name, cut in the middle where the extension and the start both tell.
    List->setWordWrap(false);
    List->setTextElideMode(Qt::ElideMiddle);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setMouseTracking(true);
    List->viewport()->setAttribute(Qt::WA_Hover);
    List->viewport()->setCursor(Qt::PointingHandCursor);
    List->setItemDelegate(new THotItemDelegate(List));
    List->setFixedHeight(80);
    bSave->setEnabled(false);
    eAI->setMinimumWidth(150);
    auto* details = new QGridLayout;
    details->setVerticalSpacing(4);
    details->addWidget(bSave, 0, 0, 1, 2);
    details->addWidget(new QLabel(QStringLiteral("Typ:")), 1, 0);
    details->addWidget(eAI, 1, 1);
    details->addWidget(new QLabel(QStringLiteral("Velikost:")), 2, 0);
    details->addWidget(eAS, 2, 1);
    details->setRowStretch(3, 1);
    auto* attachments = new QGroupBox(QStringLiteral(" Přílohy "));
    attachments->setObjectName(QStringLiteral("gbAttachments"));
    auto* attachmentsLayout = new QHBoxLayout(attachments);
    attachmentsLayout->addWidget(List, 1);
    attachmentsLayout->addLayout(details);
    auto* contentPage = new QWidget;
    auto* contentLayout = new QVBoxLayout(contentPage);
    contentLayout->addWidget(Memo, 1);
    contentLayout->addWidget(attachments);

    // " Zdroj ": the source with line numbers.
    auto* sourcePage = new QWidget;
    auto* sourceLayout = new QVBoxLayout(sourcePage);
    sourceLayout->addWidget(SynMemo);

    pc->addTab(contentPage, QStringLiteral(" Obsah "));
    pc->addTab(sourcePage, QStringLiteral(" Zdroj "));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(XiButton1);
    buttons->addStretch(1);
    buttons->addWidget(LbButton3);
    LbButton3->setAutoDefault(false);
    XiButton1->setAutoDefault(false);
    LbButton1->setAutoDefault(false);
    bSave->setAutoDefault(false);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(8);
    body->addLayout(fields);
    body->addWidget(pc, 1);
    body->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header.Frame);
    layout->addLayout(body, 1);
    // A small screen scrolls the fields and pages; "Uložit..." and "Zavřít" stay in view.
    ScrollContent(*this, buttons);
    resize(640, 600);

    connect(LbButton1, &QPushButton::clicked, this, &TwndDrelvan_Msg::LbButton1Click);
    connect(XiButton1, &QPushButton::clicked, this, &TwndDrelvan_Msg::XiButton1Click);
    connect(bSave, &QPushButton::clicked, this, &TwndDrelvan_Msg::bSaveClick);
    connect(LbButton3, &QPushButton::clicked, this, &TwndDrelvan_Msg::reject);
    connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                for (const QModelIndex& index : deselected.indexes())
                    ListSelectItem(List->item(index.row()), false);
                for (const QModelIndex& index : selected.indexes())
                    ListSelectItem(List->item(index.row()), true);
                ListChange();
            });

    TMW = new TTopMostWindow(this);
    TMW->setObjectName(QStringLiteral("TMW"));
    TMW->SetAlwaysOnTop(true);
    FormCreate();
}

void TwndDrelvan_Msg::FormCreate() {
    pc->setCurrentIndex(0);
}

const engine::TAccount& TwndDrelvan_Msg::Account() const {
    if (FAccountIndex < 0 || std::size_t(FAccountIndex) >= FEngine.FAccounts.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(FAccountIndex) + ")");
    return FEngine.FAccounts[std::size_t(FAccountIndex)];
}

// Marks the window busy with the server for its lifetime, its controls off: the client lets
// events through while it waits and while it decodes, and a deletion or a close meanwhile
// would pull the connection or the message from under the running work.
struct TwndDrelvan_Msg::TServerWork {
    explicit TServerWork(TwndDrelvan_Msg& window) : Window(window) {
        Window.FServerWork = true;
        Window.setEnabled(false);
    }
    ~TServerWork() {
        Window.setEnabled(true);
        Window.FServerWork = false;
    }
    TServerWork(const TServerWork&) = delete;
    TServerWork& operator=(const TServerWork&) = delete;
    TwndDrelvan_Msg& Window;
};

engine::TFetchResult TwndDrelvan_Msg::LoadMessage(QString* problem, QWidget* owner) {
    TWaitCursor wait;
    const TServerWork work(*this);
    const engine::TAccount& account = Account();
    lMailbox->setText(QStringLiteral("Schránka: %1: %2")
                          .arg(platform::BytesToText(mail::Trim(engine::FieldText(account.Server))),
                               platform::BytesToText(mail::Trim(engine::FieldText(account.UserName)))));
    std::string reason;
    engine::TFetchResult result = engine::TFetchResult::Failed;
    {
        // This window is not shown yet: the progress belongs to the window the user works in.
        const TServerProgress progress(FEngine, owner != nullptr ? owner : parentWidget(),
                                       QStringLiteral("Načítám zprávu ze serveru…"), true);
        result = engine::FetchMessage(FEngine, {FAccountIndex, FMsgIndex}, VopMsg, &reason);
    }
    if (problem) *problem = platform::BytesToText(reason);
    if (result == engine::TFetchResult::Fetched) {
        FillFields();
        ShowText();
        ShowSource();
    }
    return result;
}

void TwndDrelvan_Msg::FillFields() {
    eFrom->setText(QString::fromStdString(VopMsg.FromText));
    eTo->setText(QString::fromStdString(VopMsg.SendToText));
    eSubject->setText(QString::fromStdString(VopMsg.SubjectText));
    // Sent in the user's local time; the header as it came in the tooltip (and in the field
    // when it names no date that can be read).
    const QString sent = platform::BytesToText(VopMsg.Date);
    const QDateTime when = ParseMailDate(VopMsg.Date);
    eSent->setText(when.isValid() ? FormatMailDate(when) : sent);
    eSent->setToolTip(sent);
    eSize->setText(QStringLiteral("%1 B").arg(VopMsg.Size));
    for (QLineEdit* edit : {eFrom, eTo, eSubject, eSent})
        edit->setCursorPosition(0);
    PriorityIcon->setVisible(VopMsg.Priority == mail::prHighest || VopMsg.Priority == mail::prHigh);

    const QIcon icon(Picture(QStringLiteral(":/icons/msg-attachment.svg"), 32));
    List->clear();
    for (int i = 0; i < VopMsg.Attachments.Count(); ++i) {
        const mail::TAttachedFile& file = VopMsg.Attachments.Items(i);
        auto* item = new QListWidgetItem(icon, platform::BytesToText(ShownFileName(file)));
        item->setData(kFileIndexRole, i);
        const QString type = platform::BytesToText(file.ContentType);
        item->setData(kContentTypeRole, type);
        item->setData(kTypeTextRole, TypeDescription(type));
        item->setData(kSizeRole, QString::number(qulonglong(file.BodyData().size())));
        // The name may be cut in the list: here it is whole.
        item->setToolTip(QStringLiteral("%1\n%2 (%3)\n%4 B")
                             .arg(item->text(), item->data(kTypeTextRole).toString(), type,
                                  item->data(kSizeRole).toString()));
        List->addItem(item);
    }
}

void TwndDrelvan_Msg::ShowText() {
    QStringList shown;
    for (const std::string& line : MessageDisplayText(VopMsg))
        shown.append(QString::fromStdString(line));
    Memo->setPlainText(shown.join(QLatin1Char('\n')));
    QTextCursor start = Memo->textCursor();
    start.movePosition(QTextCursor::Start);
    Memo->setTextCursor(start);
}

void TwndDrelvan_Msg::ShowSource() {
    SynMemo->setPlainText(LinesToText(VopMsg.RawMail));
}

void TwndDrelvan_Msg::ListChange() {
    bSave->setEnabled(!List->selectedItems().isEmpty());
}

void TwndDrelvan_Msg::ListSelectItem(QListWidgetItem* Item, bool /*Selected*/) {
    if (Item == nullptr) return;
    eAI->setText(Item->data(kTypeTextRole).toString());
    eAI->setToolTip(Item->data(kContentTypeRole).toString());
    eAI->setCursorPosition(0);
    eAS->setText(Item->data(kSizeRole).toString() + QStringLiteral(" B"));
}

void TwndDrelvan_Msg::bSaveClick() {
    const QList<QListWidgetItem*> selected = List->selectedItems();
    if (selected.isEmpty()) return;
    mail::TAttachedFile& file =
        VopMsg.Attachments.Items(selected.first()->data(kFileIndexRole).toInt());
    TTopMostPause pause(*TMW);
    const QString path =
        platform::Dialogs().SaveFile(this, QStringLiteral("Uložit přílohu..."), QString(),
                                     ProposedAttachmentName(ShownFileName(file)));
    if (path.isEmpty()) return;
    if (QString problem; !SaveWhole(path, file.BodyData(), problem))
        ShowMessage(this, platform::MsgKind::Error,
                    QStringLiteral("Přílohu nelze uložit do souboru „%1“: %2")
                        .arg(QDir::toNativeSeparators(path), problem));
}

void TwndDrelvan_Msg::XiButton1Click() {
    TTopMostPause pause(*TMW);
    QString path =
        platform::Dialogs().SaveFile(this, QStringLiteral("Uložit přílohu..."),
                                     QStringLiteral("E-maily (*.eml);;Všechny soubory (*)"),
                                     ProposedMessageName(VopMsg.SubjectText));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) {
        // The default extension; the dialog asked about overwriting the name without it.
        path += QStringLiteral(".eml");
        if (QFileInfo::exists(path) &&
            !platform::AskYesNoDefaultNo(
                this, QStringLiteral("Soubor „%1“ již existuje. Chcete jej nahradit?")
                          .arg(QFileInfo(path).fileName())))
            return;
    }
    if (QString problem; !SaveWhole(path, mail::JoinLines(VopMsg.RawMail), problem))
        ShowMessage(this, platform::MsgKind::Error,
                    QStringLiteral("Zprávu nelze uložit do souboru „%1“: %2")
                        .arg(QDir::toNativeSeparators(path), problem));
}

void TwndDrelvan_Msg::LbButton1Click() {
    if (FServerWork) return;
    TTopMostPause pause(*TMW);
    if (!platform::AskYesNoDefaultNo(
            this, QStringLiteral("Opravdu chcete tuto zprávu smazat ze serveru?")))
        return;

    engine::TDeleteOutcome outcome;
    {
        TWaitCursor wait;
        const TServerWork work(*this);
        const TServerProgress progress(FEngine, this, QStringLiteral("Mažu zprávu ze serveru…"), false);
        outcome = engine::DeleteMessage(FEngine, {FAccountIndex, FMsgIndex});
    }
    // The window closes with result 1, so the status window reads the mailboxes again, unless
    // the user stopped the work: then nothing was deleted and no server is asked again. The
    // user is told when nothing was deleted.
    if (outcome.Changed) {
        ShowMessage(this, platform::MsgKind::Warning, kMessageChangedText);
    } else if (!outcome.Deleted) {
        QString text = QStringLiteral("Zprávu se nepodařilo smazat ze serveru.");
        if (!outcome.Problem.empty()) text += QStringLiteral("\n\n") + platform::BytesToText(outcome.Problem);
        ShowMessage(this, platform::MsgKind::Warning, text);
    }
    done(outcome.Stopped ? 2 : 1);
}

void TwndDrelvan_Msg::reject() {
    if (FServerWork) return;
    done(2);
}

bool ShowMessageWindow(engine::TDrelvanEngine& engine, std::int32_t AccountIndex,
                       std::int32_t MsgIndex, QWidget* owner) {
    // The one POP3 client serves one window's server work at a time; the client lets events
    // through while it waits, so a second opening could otherwise start meanwhile.
    static bool running = false;
    if (running || engine.IsBusy()) return false;
    running = true;
    struct TDone {
        ~TDone() { running = false; }
    } done;

    TwndDrelvan_Msg window(engine);
    window.FAccountIndex = AccountIndex;
    window.FMsgIndex = MsgIndex;
    engine::TFetchResult loaded = engine::TFetchResult::Failed;
    QString problem;
    {
        struct TOwnerOff {
            QWidget* owner;
            ~TOwnerOff() {
                if (owner != nullptr) owner->setEnabled(true);
            }
        } off{owner};
        if (owner != nullptr) owner->setEnabled(false);
        loaded = window.LoadMessage(&problem, owner);
    }
    if (loaded == engine::TFetchResult::Changed) {
        ShowMessage(owner, platform::MsgKind::Warning, kMessageChangedText);
        return true;
    }
    if (loaded != engine::TFetchResult::Fetched) {
        // No empty window: the reason, and the status window stays as it was.
        QString text = QStringLiteral("Zprávu se nepodařilo načíst ze serveru.");
        if (!problem.isEmpty()) text += QStringLiteral("\n\n") + problem;
        ShowMessage(owner, platform::MsgKind::Warning, text);
        return false;
    }
    CenterOnScreen(window);
    return window.exec() == 1;
}

} // namespace ui
