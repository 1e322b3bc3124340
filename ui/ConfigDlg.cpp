/*
 * Edits one mail account in a modal dialog, with a trial of the connection and a decision on a
 * refused certificate. EditAccount loads the record, runs the dialog and writes the fields back
 * after OK. Text fields remember what they showed and the bytes behind it, so untouched text is
 * stored unchanged. LoadAccount decides whether the password belongs to the record or the keyring.
 * A trial lets events through while it waits, so accept and reject are put off until it has ended.
 * Both the trust store and the keyring may be null, which turns off what depends on them.
 */
#include "ui/ConfigDlg.h"

#include "engine/Passwords.h"
#include "mail/ByteText.h"
#include "platform/Dialogs.h"
#include "platform/PrefStore.h"
#include "platform/TextCodec.h"
#include "ui/HeaderBand.h"
#include "ui/MailDate.h"
#include "ui/ProviderPresets.h"
#include "ui/TrustQuestion.h"
#include "ui/WindowPlacement.h"

#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QSpacerItem>
#include <QSpinBox>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ui {

namespace {

constexpr int kWordRole = Qt::UserRole; // the word's windows-1250 bytes, as QByteArray

const QColor kExplanation(0, 0, 128); // navy
const QColor kCaution(128, 0, 0);      // maroon
const QColor kSuccess(0, 100, 0);      // dark green

const QString kTryHint = QStringLiteral("Přihlásí se k serveru s vyplněnými údaji; nic neukládá.");

// Changes the text colour in the label's own palette only. The label has no parent yet; the layout
// it is added to supplies one.
QLabel* ColouredLabel(const QString& text, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A label for text the server chose: never markup, selectable so it can be compared.
QLabel* ServerTextLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Stored records are shown as they would be made now, whatever an older version kept.
QString Shortened(const QString& text) {
    return engine::ShownCertificateText(text);
}

QString ShownDate(const QDateTime& stamp) {
    return stamp.isValid() ? FormatMailDate(stamp) : QStringLiteral("?");
}

QPixmap HeaderPicture() {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(":/icons/config-gears.svg"));
    QPainter painter(&pixmap);
    svg.render(&painter);
    return pixmap;
}

// Removes characters of code 32 or less at both ends.
QString TrimControls(const QString& text) {
    // For example a word typed as a blank, "spam" and a tab gives "spam". Text made only of blanks
    // gives an empty string, because the second loop stops where the first one ended.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// The first character of `text` that windows-1250 cannot hold; empty when there is none.
QString FirstUnstorableChar(const QString& text) {
    std::string ignored;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is tested and reported as one character, since half of it could not be
        // shown in a message. The loop then steps over both units.
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        // NUL is refused although the code page has it. Callers check for it and leave it out of
        // their message, as it cannot be displayed.
        if (ch == QChar(u'\0') || !platform::TextToWin1250(ch, ignored)) return ch;
        i += len - 1;
    }
    return {};
}

// Keeps the word's bytes beside its text, so a stored word goes back byte for byte without a
// second conversion. The check box is the word's Enabled flag. The list that receives the item
// owns it.
QListWidgetItem* NewWordItem(const QString& text, const std::string& bytes, bool enabled) {
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
    item->setData(kWordRole, QByteArray(bytes.data(), qsizetype(bytes.size())));
    return item;
}

// Words fill the array from the front, and the first empty slot ends them: slots "a", empty, "b"
// show only "a".
void LoadWords(QListWidget* list, const engine::TBlockedWord (&words)[engine::BlockedWordCount]) {
    list->clear();
    for (const engine::TBlockedWord& word : words) {
        const std::string bytes = engine::FieldText(word.Text);
        if (bytes.empty()) break;
        list->addItem(NewWordItem(platform::BytesToText(bytes), bytes, word.Enabled != 0));
    }
}

// Writes the list back from slot 0 without gaps, as LoadWords expects, and takes no more words
// than the array has slots.
void StoreWords(const QListWidget* list, engine::TBlockedWord (&words)[engine::BlockedWordCount]) {
    // Clears the slots past the last word and old bytes behind shorter ones. Since words is a
    // reference to an array, sizeof covers the whole array; with a pointer parameter it would not.
    std::memset(words, 0, sizeof words);
    const int count = std::min(list->count(), int(engine::BlockedWordCount));
    for (int i = 0; i < count; ++i) {
        const QListWidgetItem* item = list->item(i);
        const QByteArray bytes = item->data(kWordRole).toByteArray();
        engine::SetWordText(words[i], std::string_view(bytes.constData(), size_t(bytes.size())));
        words[i].Enabled = item->checkState() == Qt::Checked ? 1 : 0;
    }
}

void ShowWarning(QWidget* parent, const QString& text) {
    platform::Dialogs().Message(parent, platform::MsgKind::Warning, QStringLiteral("Drelvan"), text,
                                platform::MsgButtons::Ok);
}

QLabel* BuddyLabel(const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption);
    label->setBuddy(buddy);
    return label;
}

// "je 1 zpráva", "jsou 3 zprávy", "je 5 zpráv", "nejsou žádné zprávy".
QString MailboxHolds(int count) {
    if (count == 0) return QStringLiteral("nejsou žádné zprávy");
    if (count == 1) return QStringLiteral("je 1 zpráva");
    // Only 2 to 4 themselves take this form: 22 falls through and gives "je 22 zpráv".
    if (count >= 2 && count <= 4) return QStringLiteral("jsou %1 zprávy").arg(count);
    return QStringLiteral("je %1 zpráv").arg(count);
}

// The provider whose server an account uses, and its e-mail address: the login when that is
// an address, or the login at the provider's one domain. -1 and an empty address when a
// preset does not tell.
struct TKnownAddress {
    // An index into ProviderPresets(), the same number that the items of cbProvider carry as data;
    // -1 is the data of "Jiný poskytovatel".
    int Preset = -1;
    QString Address;
};

// Works backwards from a stored account to what the user would have typed. The first preset with
// the same server is taken; a login that is an address may then replace it with a better match.
TKnownAddress AddressOf(const QString& server, const QString& login) {
    const QList<TProviderPreset>& presets = ProviderPresets();
    const QString host = server.trimmed();
    const QString user = login.trimmed();
    const auto serves = [&](const TProviderPreset& p) {
        // A preset without a server matches nothing, otherwise an account with an empty server
        // would be given it.
        return !p.Server.isEmpty() && p.Server.compare(host, Qt::CaseInsensitive) == 0;
    };
    TKnownAddress known;
    for (qsizetype i = 0; i < presets.size() && known.Preset < 0; ++i)
        if (serves(presets[i])) known.Preset = int(i);
    if (user.contains(u'@')) {
        known.Address = user;
        // Two providers on one server: the address's domain tells which.
        const TProviderPreset* byAddress = PresetForAddress(presets, user);
        // The pointer points into the preset list, so the subtraction gives its index. An address
        // of a provider whose server is not the one in use leaves the earlier choice alone.
        if (byAddress != nullptr && serves(*byAddress)) known.Preset = int(byAddress - presets.data());
    } else if (known.Preset >= 0 && !user.isEmpty() && presets[known.Preset].Domains.size() == 1) {
        // With exactly one domain the address is certain: login "jan" becomes "jan@" and that
        // domain. With two domains it would be a guess, so the address stays empty.
        known.Address = user + u'@' + presets[known.Preset].Domains.front();
    }
    return known;
}

QWidget* WordPage(const QString& explanation, QListWidget* list) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(ColouredLabel(explanation, kExplanation));
    layout->addWidget(list);
    return page;
}

} // namespace

// The widgets are made without a parent and taken over by the layouts and tabs further down. The
// trust store and the keyring are kept as plain pointers and must outlive the dialog. Most signals
// are connected last, so that filling the widgets here does not set off their handlers.
TwndDrelvan_Config::TwndDrelvan_Config(QWidget* parent, engine::TServerTrust* trust,
                                       platform::IKeyring* keyring)
    : QDialog(parent), eServer(new QLineEdit), sePort(new QSpinBox), eAccount(new QLineEdit),
      ePwd(new QLineEdit), seInt(new QSpinBox),
      cbxActive(new QCheckBox(QStringLiteral("Kontrolovat"))), pc(new QTabWidget),
      clbSenders(new QListWidget), clbSubjects(new QListWidget), eBlock(new QLineEdit),
      LbButton1(new QPushButton(QStringLiteral("Přidat"))),
      LbButton2(new QPushButton(QStringLiteral("Odstranit"))),
      LbButton3(new QPushButton(QStringLiteral("Odstranit vše"))),
      OK(new QPushButton(QStringLiteral("OK"))),
      Button1(new QPushButton(QStringLiteral("Zrušit"))),
      lSecurity(new QLabel(QStringLiteral("Zabezpečení:"))), cbSecurity(new QComboBox),
      lPlainText(ColouredLabel(QStringLiteral("Heslo půjde po síti nešifrované, kdokoliv na "
                                              "cestě ho může přečíst."),
                               kCaution)),
      lNoUidl(ColouredLabel(QStringLiteral("Server neoznačuje zprávy jednoznačně (UIDL): za nové "
                                           "se tu hlásí každá změna počtu zpráv."),
                            kExplanation)),
      eEmail(new QLineEdit), cbProvider(new QComboBox),
      lPreset(ColouredLabel(QString(), kExplanation)),
      bTry(new QPushButton(QStringLiteral("&Vyzkoušet"))), lTry(new QLabel),
      bForget(new QPushButton(QStringLiteral("Zapomenout server..."))),
      lPasswordPlace(ColouredLabel(QString(), kExplanation)), FTrust(trust), FKeyring(keyring) {
    setObjectName(QStringLiteral("wndDrelvan_Config"));
    setWindowTitle(QStringLiteral("Drelvan"));
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    eServer->setObjectName(QStringLiteral("eServer"));
    sePort->setObjectName(QStringLiteral("sePort"));
    eAccount->setObjectName(QStringLiteral("eAccount"));
    ePwd->setObjectName(QStringLiteral("ePwd"));
    seInt->setObjectName(QStringLiteral("seInt"));
    cbxActive->setObjectName(QStringLiteral("cbxActive"));
    pc->setObjectName(QStringLiteral("pc"));
    clbSenders->setObjectName(QStringLiteral("clbSenders"));
    clbSubjects->setObjectName(QStringLiteral("clbSubjects"));
    eBlock->setObjectName(QStringLiteral("eBlock"));
    LbButton1->setObjectName(QStringLiteral("LbButton1"));
    LbButton2->setObjectName(QStringLiteral("LbButton2"));
    LbButton3->setObjectName(QStringLiteral("LbButton3"));
    OK->setObjectName(QStringLiteral("OK"));
    Button1->setObjectName(QStringLiteral("Button1"));
    lSecurity->setObjectName(QStringLiteral("lSecurity"));
    cbSecurity->setObjectName(QStringLiteral("cbSecurity"));
    lPlainText->setObjectName(QStringLiteral("lPlainText"));
    lNoUidl->setObjectName(QStringLiteral("lNoUidl"));
    bForget->setObjectName(QStringLiteral("bForget"));
    lPasswordPlace->setObjectName(QStringLiteral("lPasswordPlace"));
    lPasswordPlace->setVisible(false);
    // Each item carries the enum's number as data. Security() and the findData calls rely on that,
    // not on the position or the caption.
    for (const engine::TSecurity security : engine::AllSecurities)
        cbSecurity->addItem(engine::SecurityCaption(security), int(security));

    // The record's limits in windows-1250 bytes, one byte per character.
    eServer->setMaxLength(int(engine::MaxFieldText));
    eAccount->setMaxLength(int(engine::MaxFieldText));
    ePwd->setMaxLength(int(engine::MaxPasswordText));
    eBlock->setMaxLength(int(engine::MaxBlockedWordText));
    ePwd->setEchoMode(QLineEdit::Password);
    ePwd->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // The record keeps the interval in 16 bits, hence the upper limit. The minimum has to be 0,
    // because the special text below is shown only at the minimum.
    seInt->setRange(0, 65535);
    // 0 minutes: checked only by hand ("Zkontrolovat schránky").
    seInt->setSpecialValueText(QStringLiteral("jen ručně"));
    eEmail->setObjectName(QStringLiteral("eEmail"));
    eEmail->setPlaceholderText(QStringLiteral("např. jan.novak@seznam.cz"));
    cbProvider->setObjectName(QStringLiteral("cbProvider"));
    // This has to be item 0: where findData finds no preset, std::max(0, ...) falls back to it.
    cbProvider->addItem(QStringLiteral("Jiný poskytovatel"), -1);
    for (qsizetype i = 0; i < ProviderPresets().size(); ++i)
        cbProvider->addItem(ProviderPresets()[i].Name, int(i));
    lPreset->setObjectName(QStringLiteral("lPreset"));
    lPreset->setVisible(false);
    bTry->setObjectName(QStringLiteral("bTry"));
    bTry->setToolTip(kTryHint);
    lTry->setObjectName(QStringLiteral("lTry"));
    lTry->setTextFormat(Qt::PlainText); // carries the server's words
    lTry->setWordWrap(true);
    lTry->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lTry->setVisible(false);
    sePort->setRange(1, 65535);
    sePort->setValue(engine::DefaultPop3Port);
    eServer->setMinimumWidth(260);

    // Header band with the picture and the title.
    const THeaderBand header =
        MakeHeaderBand(HeaderPicture(), QStringLiteral("Nastavení schránky"));

    // Connection fields.
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(6);
    // The address and the provider fill the fields below them; they are not stored.
    fields->addWidget(BuddyLabel(QStringLiteral("&E-mailová adresa:"), eEmail), 0, 0);
    fields->addWidget(eEmail, 0, 1);
    fields->addWidget(cbProvider, 0, 3, 1, 2);
    fields->addWidget(lPreset, 1, 1, 1, 4);
    fields->addWidget(BuddyLabel(QStringLiteral("&Server:"), eServer), 2, 0);
    fields->addWidget(eServer, 2, 1);
    fields->addItem(new QSpacerItem(8, 0), 2, 2);
    fields->addWidget(BuddyLabel(QStringLiteral("P&ort:"), sePort), 2, 3);
    fields->addWidget(sePort, 2, 4);
    fields->addWidget(BuddyLabel(QStringLiteral("Úče&t:"), eAccount), 3, 0);
    fields->addWidget(eAccount, 3, 1);
    fields->addWidget(BuddyLabel(QStringLiteral("&Heslo:"), ePwd), 4, 0);
    fields->addWidget(ePwd, 4, 1);
    // Where the password lives, under it.
    fields->addWidget(lPasswordPlace, 5, 1, 1, 4);
    fields->addWidget(BuddyLabel(QStringLiteral("&Interval:"), seInt), 6, 0);
    auto* interval = new QHBoxLayout;
    interval->setSpacing(6);
    interval->addWidget(seInt);
    auto* minutes = new QLabel(QStringLiteral("min."));
    minutes->setObjectName(QStringLiteral("lMinutes"));
    interval->addWidget(minutes);
    // "jen ručně" is no number of minutes.
    connect(seInt, &QSpinBox::valueChanged, minutes, [minutes](int value) {
        minutes->setVisible(value != 0);
    });
    interval->addSpacing(24);
    interval->addWidget(cbxActive);
    interval->addStretch(1);
    fields->addLayout(interval, 6, 1, 1, 4);
    fields->addWidget(lSecurity, 7, 0);
    auto* security = new QHBoxLayout;
    security->addWidget(cbSecurity);
    security->addStretch(1);
    security->addWidget(bForget);
    fields->addLayout(security, 7, 1, 1, 4);
    fields->addWidget(lPlainText, 8, 1, 1, 4);
    fields->addWidget(lNoUidl, 9, 1, 1, 4);
    fields->setColumnStretch(1, 1);
    // Without the program's record of servers there is no choice to keep.
    lSecurity->setVisible(FTrust != nullptr);
    cbSecurity->setVisible(FTrust != nullptr);
    lPlainText->setVisible(false);
    lNoUidl->setVisible(false);
    // LoadAccount shows the button when there is something about the server to forget.
    bForget->setVisible(false);
    bForget->setAutoDefault(false);

    // Word lists.
    pc->addTab(WordPage(QStringLiteral("Pokud se zadané slovo vyskytuje kdekoliv v položce "
                                       "Odesílatel je tato zpráva označena jako blokovaná."),
                        clbSenders),
               QStringLiteral(" Blokovaní odesílatelé "));
    pc->addTab(WordPage(QStringLiteral("Pokud se zadané slovo vyskytuje kdekoliv v položce "
                                       "Předmět je tato zpráva označena jako blokovaná."),
                        clbSubjects),
               QStringLiteral(" Blokované předměty "));
    pc->setCurrentIndex(0);
    for (QListWidget* list : {clbSenders, clbSubjects}) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setMinimumHeight(110);
        list->setMaximumHeight(130);
    }

    QFont bold = LbButton1->font();
    bold.setBold(true);
    LbButton1->setFont(bold);
    // Enter means OK; in the word field it adds the word (eventFilter).
    for (QPushButton* button : {LbButton1, LbButton2, LbButton3, Button1, bTry})
        button->setAutoDefault(false);
    OK->setDefault(true);
    eBlock->installEventFilter(this);
    LbButton1->setText(QStringLiteral("&Přidat"));
    LbButton2->setText(QStringLiteral("O&dstranit"));
    LbButton3->setText(QStringLiteral("Odst&ranit vše"));
    cbxActive->setText(QStringLiteral("&Kontrolovat"));
    lSecurity->setText(QStringLiteral("&Zabezpečení:"));
    lSecurity->setBuddy(cbSecurity);
    auto* words = new QHBoxLayout;
    words->addWidget(eBlock, 1);
    words->addWidget(LbButton1);
    words->addWidget(LbButton2);
    words->addWidget(LbButton3);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bTry);
    buttons->addStretch(1);
    buttons->addWidget(OK);
    buttons->addWidget(Button1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(8);
    body->addLayout(fields);
    // The outcome of "Vyzkoušet" stands by the fields it speaks of (and the certificate).
    body->addWidget(lTry);
    // Without a trust store the group is not built and its pointers stay null. ShowCertificate and
    // the trial check for that before they touch it.
    if (FTrust != nullptr) body->addWidget(BuildCertificateGroup());
    body->addSpacing(4);
    body->addWidget(pc);
    body->addLayout(words);
    body->addSpacing(4);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    body->addWidget(rule);
    body->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header.Frame);
    layout->addLayout(body);
    // The dialog follows its layout's size, so it grows and shrinks as notes, warnings and the
    // certificate group appear and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // A small screen scrolls the fields; OK and Zrušit stay in view.
    ScrollContent(*this, buttons);

    connect(LbButton1, &QPushButton::clicked, this, &TwndDrelvan_Config::LbButton1Click);
    connect(LbButton2, &QPushButton::clicked, this, &TwndDrelvan_Config::LbButton2Click);
    connect(LbButton3, &QPushButton::clicked, this, &TwndDrelvan_Config::LbButton3Click);
    connect(OK, &QPushButton::clicked, this, &TwndDrelvan_Config::accept);
    connect(Button1, &QPushButton::clicked, this, &TwndDrelvan_Config::reject);
    connect(bForget, &QPushButton::clicked, this, &TwndDrelvan_Config::bForgetClick);
    ShowCertificate();
    // This signal also comes when LoadAccount or ApplyPreset sets the choice, so the warning keeps
    // up. The activated signal below comes only from the user.
    connect(cbSecurity, &QComboBox::currentIndexChanged, this, &TwndDrelvan_Config::SecurityChanged);
    // Only the user's own choice moves the port, and only between the two standard ones: a
    // loaded account keeps what it has, and a 995 the dialog proposed goes when SSL/TLS does.
    connect(cbSecurity, &QComboBox::activated, this, [this] {
        // Going back needs both the flag and the value 995. After a proposed 995 the user may have
        // typed another port, and that one must stay.
        const bool implicitTls = Security() == engine::TSecurity::ImplicitTls;
        if (implicitTls && sePort->value() == engine::DefaultPop3Port) {
            sePort->setValue(995);
            FPortProposed = true;
        } else if (!implicitTls && FPortProposed && sePort->value() == 995) {
            sePort->setValue(engine::DefaultPop3Port);
            FPortProposed = false;
        }
    });

    // textEdited reports typing only. With textChanged, the setText in LoadAccount would apply a
    // preset and overwrite the server and port just loaded.
    connect(eEmail, &QLineEdit::textEdited, this, &TwndDrelvan_Config::eEmailEdited);
    connect(cbProvider, &QComboBox::activated, this,
            [this] { ApplyPreset(cbProvider->currentData().toInt()); });
    connect(bTry, &QPushButton::clicked, this, &TwndDrelvan_Config::bTryClick);

    // The address comes first: from it the dialog fills what it can.
    eEmail->setFocus();
}

// Fills the dialog from the record and resets the state that later steps compare with. The
// password comes from the record first and is replaced if the keyring gives one. An account marked
// as added takes nothing from the keyring, even if an entry would match.
void TwndDrelvan_Config::LoadAccount(const engine::TAccount& account, bool added) {
    // Reads the text back from the widget, because maxLength may have cut it. EncodeField compares
    // with this shown text, so a cut field still counts as untouched and keeps its full bytes.
    const auto load = [](QLineEdit* edit, TLoadedText& loaded, std::string bytes) {
        edit->setText(platform::BytesToText(bytes));
        loaded = {edit->text(), std::move(bytes)};
    };
    load(eServer, FServer, engine::FieldText(account.Server));
    load(eAccount, FUserName, engine::FieldText(account.UserName));
    load(ePwd, FPassword, engine::FieldText(account.Password));
    const TKnownAddress known = AddressOf(eServer->text(), eAccount->text());
    eEmail->setText(known.Address);
    cbProvider->setCurrentIndex(std::max(0, cbProvider->findData(known.Preset)));
    const QList<TProviderPreset>& presets = ProviderPresets();
    lPreset->setText(known.Preset >= 0 ? presets[known.Preset].Note : QString());
    lPreset->setVisible(!lPreset->text().isEmpty());
    FPasswordInKeyring = false;
    FPasswordUnread = false;
    FAdded = added;
    QString keyringProblem;
    if (FKeyring != nullptr && added) {
        // Its empty field says nothing about the keyring: no entry is its own yet.
        FPasswordInKeyring = FKeyring->State().Status == platform::TKeyringStatus::Ok;
    } else if (FKeyring != nullptr && engine::PasswordInKeyring(account)) {
        // A password kept in the file stays there until the user moves it.
        const platform::TKeyringResult read = FKeyring->Read(engine::KeyringEntry(account));
        switch (read.Status) {
        case platform::TKeyringStatus::Ok:
            FPasswordInKeyring = true;
            ePwd->setText(read.Password);
            // No bytes go with the text, since it did not come from the record. The shown text
            // alone tells later whether the user changed it.
            FPassword = {ePwd->text(), {}};
            break;
        case platform::TKeyringStatus::NotFound:
            // There is no entry yet, so a password typed now goes to the keyring if that works and
            // otherwise to the file.
            FPasswordInKeyring = FKeyring->State().Status == platform::TKeyringStatus::Ok;
            break;
        case platform::TKeyringStatus::Locked:
        case platform::TKeyringStatus::Failed:
            // Whatever it holds stays as it is unless a new password is typed.
            FPasswordInKeyring = true;
            // Tells StoreKeyringPassword and bTryClick that the untouched field does not show the
            // real password and must not be written or sent in its place.
            FPasswordUnread = true;
            keyringProblem = engine::KeyringProblemText(read);
            break;
        case platform::TKeyringStatus::NoService:
            // Typed here, the password goes to the file; left empty, the keyring is asked
            // again once it runs.
            keyringProblem = engine::KeyringProblemText(read);
            break;
        }
    }
    ShowPasswordPlace(keyringProblem);
    seInt->setValue(account.Interval);
    cbxActive->setChecked(account.Active != 0);
    sePort->setValue(engine::AccountPort(account));
    LoadWords(clbSenders, account.BlockedSenders);
    LoadWords(clbSubjects, account.BlockedSubjects);
    // The copy supplies the parts of the record that the dialog does not edit. It also names the
    // server for bForgetClick and the old keyring entry for StoreKeyringPassword.
    FLoaded = account;
    // The refusal on show belongs to this account. It starts as the loaded one and becomes the
    // tried one when a trial brings a new refusal.
    FRefusedFor = account;
    FPortProposed = false;
    FRefused.reset();
    FClearLogin = false;
    if (FTrust != nullptr) {
        FClearLogin = FTrust->ClearLogin(account);
        cbSecurity->setCurrentIndex(cbSecurity->findData(int(FTrust->Security(account))));
        FRefused = FTrust->LastRefused(account);
        bForget->setVisible(FTrust->TlsSeen(account) || !FTrust->Pinned(account).empty());
    }
    // Called directly because the signal does not come when the index stays the same, while
    // FClearLogin may have changed.
    SecurityChanged();
    ShowCertificate();
}

// The statement of place must remain one line with the problem after it: bTryClick takes whatever
// follows the first line break as the problem to show.
void TwndDrelvan_Config::ShowPasswordPlace(const QString& problem) {
    lPasswordPlace->setVisible(FKeyring != nullptr);
    QString text = FPasswordInKeyring ? QStringLiteral("Heslo je uloženo v klíčence")
                                      : QStringLiteral("Heslo je uloženo v souboru Drelvanu");
    if (!problem.isEmpty()) text += u'\n' + problem;
    lPasswordPlace->setText(text);
    QPalette shown = lPasswordPlace->palette();
    shown.setColor(QPalette::WindowText, problem.isEmpty() ? kExplanation : kCaution);
    lPasswordPlace->setPalette(shown);
}

// Brings the keyring in line with the password field and returns false when the dialog has to stay
// open. The account passed in is the one about to be saved, so the entry follows a changed server
// or user name. On failure the user has already seen a warning.
bool TwndDrelvan_Config::StoreKeyringPassword(const engine::TAccount& stored) {
    const platform::TKeyringEntry entry = engine::KeyringEntry(stored);
    // True when the edited account leads to another keyring entry than the loaded one. An
    // unchanged password must then still be written, under the new entry.
    const bool moved = !(engine::KeyringEntry(FLoaded) == entry);
    if (FPasswordUnread && ePwd->text() == FPassword.shown) {
        // Nothing read, nothing to write; a new server or user would leave the entry behind.
        if (!moved) return true;
        ShowWarning(this, QStringLiteral("Heslo nelze přesunout k novému serveru nebo účtu. %1")
                              .arg(engine::KeyringProblemText({platform::TKeyringStatus::Locked, {}, {}})));
        return false;
    }
    // The same entry and an untouched password leave nothing to write.
    if (!moved && !FPasswordUnread && ePwd->text() == FPassword.shown) return true;
    // A new account without a password has nothing to keep: no entry reads as empty too.
    if (FAdded && ePwd->text().isEmpty()) return true;
    const platform::TKeyringResult written = FKeyring->Write(entry, ePwd->text());
    if (written.Status == platform::TKeyringStatus::Ok) return true;
    const QString problem = engine::KeyringProblemText(written);
    ShowWarning(this, QStringLiteral("Heslo nelze uložit do klíčenky. %1").arg(problem));
    ShowPasswordPlace(problem);
    return false;
}

engine::TSecurity TwndDrelvan_Config::Security() const {
    return static_cast<engine::TSecurity>(cbSecurity->currentData().toInt());
}

void TwndDrelvan_Config::SecurityChanged() {
    // "Automaticky" logs in without TLS at a server that never offered it: say so once it has.
    lPlainText->setVisible(FTrust != nullptr && (Security() == engine::TSecurity::None ||
                                                 (Security() == engine::TSecurity::Auto && FClearLogin)));
}

// Works on the account as it was loaded, not on the fields: a server name typed since then is
// neither named in the question nor forgotten.
void TwndDrelvan_Config::bForgetClick() {
    if (FTrust == nullptr) return;
    const QString server = platform::BytesToText(mail::Trim(engine::FieldText(FLoaded.Server)));
    const QString question =
        QStringLiteral("Zapomenout, co Drelvan ví o serveru %1 (port %2)?\n\n"
                       "Server dříve nabízel šifrované spojení, a proto mu Drelvan při volbě "
                       "„Automaticky“ nepošle heslo nešifrované. Po zapomenutí to znovu může, "
                       "pokud server šifrování nenabídne; zapomene se i certifikát, kterému "
                       "jste důvěřovali.\n\nUdělejte to jen tehdy, když víte, že server "
                       "šifrování opravdu přestal nabízet.")
            .arg(server)
            .arg(engine::AccountPort(FLoaded));
    if (!platform::AskYesNoDefaultNo(this, question)) return;
    try {
        FTrust->ForgetServer(FLoaded);
    } catch (const platform::EPrefStoreError& error) {
        ShowWarning(this, QStringLiteral("Změnu nelze uložit: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    // Reached only after the change was saved. When saving fails, the button stays for another
    // attempt.
    bForget->setVisible(false);
}

// Called once by the constructor, and only with a trust store. It makes the empty labels;
// ShowCertificate fills them and decides what is visible. The group is returned without a parent,
// which the body layout then supplies.
QWidget* TwndDrelvan_Config::BuildCertificateGroup() {
    gbCertificate = new QGroupBox(QStringLiteral("Odmítnutý certifikát serveru"));
    gbCertificate->setObjectName(QStringLiteral("gbCertificate"));
    lCertSubject = ServerTextLabel("lCertSubject");
    lCertIssuer = ServerTextLabel("lCertIssuer");
    lCertValidity = ServerTextLabel("lCertValidity");
    lCertFingerprint = ServerTextLabel("lCertFingerprint");
    lCertFingerprint->setFont(FingerprintFont());
    lCertFingerprint->setWordWrap(false); // already split into its two lines
    lCertReason = ServerTextLabel("lCertReason");
    QPalette caution = lCertReason->palette();
    caution.setColor(QPalette::WindowText, kCaution);
    lCertReason->setPalette(caution);
    lCertSubjectWarning = ColouredLabel(LookalikeWarning(), kCaution);
    lCertSubjectWarning->setObjectName(QStringLiteral("lCertSubjectWarning"));
    lCertIssuerWarning = ColouredLabel(LookalikeWarning(), kCaution);
    lCertIssuerWarning->setObjectName(QStringLiteral("lCertIssuerWarning"));
    lCertTrusted = ColouredLabel(QStringLiteral("Tomuto certifikátu se nyní důvěřuje; další "
                                                "kontrola ho přijme."),
                                 kExplanation);
    lCertTrusted->setObjectName(QStringLiteral("lCertTrusted"));
    bTrust = new QPushButton(QStringLiteral("Důvěřovat tomuto certifikátu"));
    bTrust->setObjectName(QStringLiteral("bTrust"));
    bTrust->setAutoDefault(false);

    auto* grid = new QGridLayout(gbCertificate);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // The fingerprint first and apart: it is what the user compares, and the texts below
    // it are the server's to choose.
    const struct {
        const char* caption;
        QLabel* value;
        QLabel* warning; // under a text that could pass for a fingerprint
    } rows[] = {{"Otisk SHA-256:", lCertFingerprint, nullptr},
                {"Vydán pro:", lCertSubject, lCertSubjectWarning},
                {"Vydal:", lCertIssuer, lCertIssuerWarning},
                {"Platnost:", lCertValidity, nullptr},
                {"Důvod odmítnutí:", lCertReason, nullptr}};
    // The fingerprint takes row 0 and a gap of 6 pixels row 1. The subject and its warning are
    // rows 2 and 3, the issuer and its warning 4 and 5, validity 6 and the reason 7, which leaves
    // row 8 for the button.
    int row = 0;
    for (const auto& r : rows) {
        auto* caption = new QLabel(QString::fromUtf8(r.caption));
        grid->addWidget(caption, row, 0, Qt::AlignTop);
        grid->addWidget(r.value, row, 1);
        ++row;
        if (r.warning != nullptr) grid->addWidget(r.warning, row++, 1);
        if (r.value == lCertFingerprint) grid->setRowMinimumHeight(row++, 6);
    }
    auto* action = new QHBoxLayout;
    action->addWidget(lCertTrusted, 1);
    action->addWidget(bTrust);
    grid->addLayout(action, row, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    connect(bTrust, &QPushButton::clicked, this, &TwndDrelvan_Config::bTrustClick);
    return gbCertificate;
}

// Brings the group in line with FRefused and has to be called after each change of it. Without a
// refusal the group is hidden and its old texts stay unseen.
void TwndDrelvan_Config::ShowCertificate() {
    if (gbCertificate == nullptr) return;
    gbCertificate->setVisible(FRefused.has_value());
    if (!FRefused) return;
    const engine::TCertificateView& c = *FRefused;
    lCertSubject->setText(Shortened(c.Subject));
    lCertIssuer->setText(Shortened(c.Issuer));
    // Tested on the full text rather than the shortened one on the screen, so shortening does not
    // affect the warning.
    lCertSubjectWarning->setVisible(LooksLikeFingerprint(c.Subject));
    lCertIssuerWarning->setVisible(LooksLikeFingerprint(c.Issuer));
    lCertValidity->setText(QStringLiteral("%1 – %2").arg(ShownDate(c.NotBefore), ShownDate(c.NotAfter)));
    lCertFingerprint->setText(FingerprintLines(c.Fingerprint));
    lCertReason->setText(Shortened(c.Reason));
    // A refusal shown anew is still undecided, so the note of an earlier decision goes and the
    // button works again.
    lCertTrusted->setVisible(false);
    bTrust->setEnabled(true);
}

// Uses FRefusedFor rather than the fields, because the user may have typed another server since
// the refusal. The decision is stored at once and stays even if the dialog is then cancelled.
void TwndDrelvan_Config::bTrustClick() {
    if (FTrust == nullptr || !FRefused) return;
    const QString server = platform::BytesToText(mail::Trim(engine::FieldText(FRefusedFor.Server)));
    if (!AskTrustCertificate(this, server, engine::AccountPort(FRefusedFor), *FRefused)) return;
    try {
        FTrust->Trust(FRefusedFor, *FRefused);
    } catch (const platform::EPrefStoreError& error) {
        ShowWarning(this, QStringLiteral("Důvěru v certifikát nelze uložit: %1")
                              .arg(QString::fromUtf8(error.what())));
        return;
    }
    lCertTrusted->setVisible(true);
    bTrust->setEnabled(false);
}

// Writes the fields into the record and returns false, with the record untouched, when a text
// cannot be stored. It leaves the keyring and the trust store alone, so accept and bTryClick can
// also use it on copies. Members it does not set keep what the caller put there.
bool TwndDrelvan_Config::StoreAccount(engine::TAccount& account) const {
    TFieldBytes texts;
    if (!EncodeFields(texts, nullptr).isEmpty()) return false;
    // These four start from zero on every store, even when no field was edited.
    account.Reserved = 0;
    account.MsgCount = 0;
    account.Error = 0;
    account.Checked = 0;
    engine::SetFieldText(account.Server, texts.server);
    engine::SetFieldText(account.UserName, texts.user);
    // When the password goes to the keyring, the record gets an empty one, which also clears a
    // password it held before.
    engine::SetFieldText(account.Password, PasswordToKeyring() ? std::string() : texts.password,
                         engine::MaxPasswordText);
    account.Interval = std::uint16_t(seInt->value() & 0xFFFF);
    account.Active = cbxActive->isChecked() ? 1 : 0;
    account.Port = std::uint16_t(sePort->value() & 0xFFFF);
    StoreWords(clbSenders, account.BlockedSenders);
    StoreWords(clbSubjects, account.BlockedSubjects);
    return true;
}

// Checks the texts, then writes the keyring, then the security choice, and only then closes. A bad
// text or a failed keyring write keeps the dialog open with the input in place. The caller's
// record is not touched here; EditAccount fills it after exec returns.
void TwndDrelvan_Config::accept() {
    // During a trial the wish is only noted; bTryClick calls accept again once the trial has
    // ended.
    if (StopTrialThen(TAfterTrial::Accept)) return;
    TFieldBytes texts;
    QLineEdit* field = nullptr;
    const QString problem = EncodeFields(texts, &field);
    if (!problem.isEmpty()) {
        ShowWarning(this, problem);
        field->setFocus();
        field->selectAll();
        return;
    }
    // A working copy, needed because the keyring entry and the trust store's key come from the
    // edited account, not the loaded one.
    engine::TAccount stored = FLoaded;
    StoreAccount(stored);
    if (PasswordToKeyring() && !StoreKeyringPassword(stored)) {
        ePwd->setFocus();
        return;
    }
    if (FTrust != nullptr) {
        // Keyed by what the record will hold: a changed server, port or user name starts anew.
        try {
            // Saves the choice only when it differs from what the store would give for this
            // account anyway.
            if (FTrust->Security(stored) != Security()) FTrust->SetSecurity(stored, Security());
        } catch (const platform::EPrefStoreError& error) {
            // The account itself is still worth keeping.
            ShowWarning(this, QStringLiteral("Volbu zabezpečení nelze uložit: %1")
                                  .arg(QString::fromUtf8(error.what())));
        }
    }
    QDialog::accept();
}

// Converts the three texts in order and stops at the first problem. The result is the message for
// the user, empty when all went well; failed, if given, receives the field to return to. After a
// problem, out may be partly filled.
QString TwndDrelvan_Config::EncodeFields(TFieldBytes& out, QLineEdit** failed) const {
    const struct {
        QLineEdit* edit;
        const TLoadedText& loaded;
        QString name;
        std::size_t limit;
        std::string& bytes;
    } fields[] = {
        {eServer, FServer, QStringLiteral("Server"), engine::MaxFieldText, out.server},
        {eAccount, FUserName, QStringLiteral("Účet"), engine::MaxFieldText, out.user},
        {ePwd, FPassword, QStringLiteral("Heslo"), engine::MaxPasswordText, out.password},
    };
    for (const auto& f : fields) {
        // The keyring takes any text; only the file needs windows-1250.
        if (f.edit == ePwd && PasswordToKeyring()) continue;
        const QString problem = EncodeField(f.edit, f.loaded, f.name, f.limit, f.bytes);
        if (!problem.isEmpty()) {
            if (failed != nullptr) *failed = f.edit;
            return problem;
        }
    }
    return {};
}

// Gives the bytes to store for one field, or a message when they cannot be stored. An untouched
// field skips the conversion but not the checks for length and NUL at the end.
QString TwndDrelvan_Config::EncodeField(const QLineEdit* edit, const TLoadedText& loaded,
                                        const QString& name, std::size_t limit,
                                        std::string& out) const {
    const QString text = edit->text();
    if (text == loaded.shown) {
        // Untouched: keep the stored bytes, whatever code page they were written in. A stored
        // text too long for its field is shown cut and refused below until it is changed.
        out = loaded.bytes;
    } else if (const QString bad = FirstUnstorableChar(text); !bad.isEmpty()) {
        // The password's characters are not repeated on the screen.
        if (edit == ePwd || bad == QChar(u'\0'))
            return QStringLiteral("Pole „%1“ obsahuje znak, který nelze uložit "
                                  "(znaková sada windows-1250).")
                .arg(name);
        return QStringLiteral("Pole „%1“ obsahuje znak „%2“, který nelze uložit "
                              "(znaková sada windows-1250).")
            .arg(name, bad);
    } else {
        // The result needs no check, as FirstUnstorableChar has just converted every character of
        // the text one by one.
        platform::TextToWin1250(text, out);
    }
    if (out.size() > limit)
        return QStringLiteral("Pole „%1“ je delší než %2 znaků.").arg(name).arg(limit);
    // Only stored bytes can bring a NUL this far; in a changed text the branch above has already
    // refused it.
    if (out.find('\0') != std::string::npos)
        return QStringLiteral("Pole „%1“ obsahuje znak, který nelze uložit.").arg(name);
    return {};
}

// The word buttons act on the tab in front. Index 0 is the senders' page because the constructor
// adds it first.
QListWidget* TwndDrelvan_Config::TargetList() const {
    return pc->currentIndex() == 0 ? clbSenders : clbSubjects;
}

// Adds the typed word to the visible list, or selects it if it is there already: "SPAM" finds an
// existing "spam". An empty word or a full list adds nothing. Except after a refused word, the
// field ends up empty and focused for the next one.
void TwndDrelvan_Config::LbButton1Click() {
    QListWidget* list = TargetList();
    const QString word = TrimControls(eBlock->text());
    if (!word.isEmpty() && list->count() < int(engine::BlockedWordCount)) {
        QListWidgetItem* found = nullptr;
        for (int i = 0; i < list->count() && found == nullptr; ++i)
            if (list->item(i)->text().compare(word, Qt::CaseInsensitive) == 0)
                found = list->item(i);
        if (found == nullptr) {
            std::string bytes;
            const QString bad = FirstUnstorableChar(word);
            // The length is checked in bytes after conversion, since the record limits bytes and
            // not characters on the screen.
            if (!bad.isEmpty() || !platform::TextToWin1250(word, bytes) ||
                bytes.size() > engine::MaxBlockedWordText) {
                // Keep the typed word so that it can be mended.
                ShowWarning(this, bad.isEmpty() || bad == QChar(u'\0')
                                      ? QStringLiteral("Slovo nelze uložit.")
                                      : QStringLiteral("Slovo obsahuje znak „%1“, který nelze "
                                                       "uložit (znaková sada windows-1250).")
                                            .arg(bad));
                eBlock->setFocus();
                return;
            }
            found = NewWordItem(word, bytes, true);
            list->addItem(found);
        }
        list->setCurrentItem(found);
    }
    eBlock->clear();
    eBlock->setFocus();
}

void TwndDrelvan_Config::LbButton2Click() {
    QListWidget* list = TargetList();
    QListWidgetItem* item = list->currentItem();
    // A current item need not be selected, so both are checked before asking. takeItem hands the
    // item over to the caller, which is why it is deleted afterwards.
    if (item == nullptr || !item->isSelected()) return;
    if (platform::AskYesNoDefaultNo(this, QStringLiteral("Odstranit toto slovo?")))
        delete list->takeItem(list->row(item));
}

// Like the other word buttons this changes only the list on the screen. The record follows when
// the dialog ends with OK, so Zrušit brings the words back.
void TwndDrelvan_Config::LbButton3Click() {
    QListWidget* list = TargetList();
    if (platform::AskYesNoDefaultNo(this, QStringLiteral("Odstranit všechna slova?")))
        list->clear();
}

bool TwndDrelvan_Config::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eBlock && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter here is "Přidat", whatever was typed: a word of blanks adds nothing and
        // still does not close the dialog.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            LbButton1Click();
            // Consumes the key, so it does not travel on to the dialog and press the default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Escape and closing the window arrive here as well as Zrušit, so each of them waits for a running
// trial in the same way.
void TwndDrelvan_Config::reject() {
    if (StopTrialThen(TAfterTrial::Reject)) return;
    QDialog::reject();
}

// Returns false when no trial runs and the caller may go on. Otherwise it notes what to do
// afterwards, aborts the trial and returns true, and the caller must return without closing. The
// last wish counts: Zrušit pressed after OK replaces it.
bool TwndDrelvan_Config::StopTrialThen(TAfterTrial then) {
    if (!FTrying) return false;
    // The trial is on the stack below this handler: the dialog may close only once it has
    // unwound, which the abort makes happen at once.
    FAfterTrial = then;
    // The pointer is valid here because TTrialScope sets and clears it together with FTrying.
    FTrial->Abort();
    return true;
}

// Runs on every keystroke. Until the address fits a provider the index is -1, which selects "Jiný
// poskytovatel" and leaves the connection fields alone. Setting the combo box from here does not
// emit activated, so the preset is applied once.
void TwndDrelvan_Config::eEmailEdited() {
    const QList<TProviderPreset>& presets = ProviderPresets();
    const TProviderPreset* preset = PresetForAddress(presets, eEmail->text());
    const int index = preset != nullptr ? int(preset - presets.data()) : -1;
    cbProvider->setCurrentIndex(std::max(0, cbProvider->findData(index)));
    ApplyPreset(index);
}

// Copies a provider's settings into the fields, over whatever they held. An index outside the
// list, such as -1, only removes the note. A preset without a server shows its note and changes
// nothing else.
void TwndDrelvan_Config::ApplyPreset(int index) {
    const QList<TProviderPreset>& presets = ProviderPresets();
    const TProviderPreset* preset =
        index >= 0 && index < presets.size() ? &presets[index] : nullptr;
    lPreset->setText(preset != nullptr ? preset->Note : QString());
    lPreset->setVisible(preset != nullptr && !preset->Note.isEmpty());
    if (preset == nullptr || preset->Server.isEmpty()) return;
    eServer->setText(preset->Server);
    sePort->setValue(preset->Port);
    // The port now comes from the preset and not from the security choice, so leaving SSL/TLS
    // later does not move a 995 back.
    FPortProposed = false;
    if (FTrust != nullptr) cbSecurity->setCurrentIndex(cbSecurity->findData(int(preset->Security)));
    const QString address = eEmail->text().trimmed();
    // A half-typed address without "@" is not copied, and a provider with another kind of login
    // leaves the account field to the user.
    if (preset->LoginIsAddress && address.contains(u'@')) eAccount->setText(address);
}

// Tries the settings in the fields without saving the account. The same button stops a running
// trial: the client lets events through, so this handler can be entered again while the first call
// is still on the stack. That inner call only asks for the abort, and the outer one finishes the
// work.
void TwndDrelvan_Config::bTryClick() {
    if (FTrying) {
        StopTrialThen(TAfterTrial::Stay);
        return;
    }
    TFieldBytes texts;
    QLineEdit* field = nullptr;
    if (const QString problem = EncodeFields(texts, &field); !problem.isEmpty()) {
        ShowWarning(this, problem);
        field->setFocus();
        return;
    }
    engine::TAccount tried = FLoaded;
    StoreAccount(tried);
    if (PasswordToKeyring() && FPasswordUnread && ePwd->text() == FPassword.shown) {
        // Never an empty password for one the keyring holds but does not give.
        QPalette shown = lTry->palette();
        shown.setColor(QPalette::WindowText, kCaution);
        lTry->setPalette(shown);
        // Takes the keyring's problem from the label under the password, without its first line,
        // which names the place.
        lTry->setText(lPasswordPlace->text().section(u'\n', 1));
        lTry->setVisible(true);
        return;
    }
    // Without a trust store the security box is hidden, so its value is no choice of the user's.
    const engine::TSecurity security = FTrust != nullptr ? Security() : engine::TSecurity::Auto;
    lTry->setText(QStringLiteral("Zkouším spojení se serverem..."));
    // Drops the colour that an earlier outcome left on the label.
    lTry->setPalette(palette());
    lTry->setVisible(true);
    engine::TTrialOutcome outcome;
    {
        // Declared before the scope object and therefore destroyed after it: FTrial is cleared
        // while the client still exists. The transport is a null pointer unless TrialTransport is
        // set.
        pop3::TVopPOP pop(TrialTransport ? TrialTransport() : nullptr);
        pop.ReplyTimeout = TrialReplyTimeout;
        // The client lets events through while it waits: the fields stay usable, the button
        // stops the trial, and what would close the dialog waits until the trial has stopped
        // (StopTrialThen). The server's record is not changed under the trial.
        const struct TTrialScope {
            // Sets the trial state on entry and undoes it in the destructor, so the dialog
            // recovers even if the trial ends with an exception.
            TwndDrelvan_Config& dialog;
            // Remembers whether the button worked before the trial. After a certificate has been
            // accepted it is disabled, and the end of a trial must not enable it again.
            const bool trustUsable;
            TTrialScope(TwndDrelvan_Config& d, pop3::TVopPOP& client)
                : dialog(d), trustUsable(d.bTrust != nullptr && d.bTrust->isEnabled()) {
                dialog.FTrying = true;
                dialog.FTrial = &client;
                dialog.bTry->setText(QStringLiteral("Zasta&vit"));
                dialog.bTry->setToolTip(QStringLiteral("Zastaví zkoušku spojení."));
                if (dialog.bTrust != nullptr) dialog.bTrust->setEnabled(false);
                dialog.bForget->setEnabled(false);
                QGuiApplication::setOverrideCursor(Qt::BusyCursor);
            }
            ~TTrialScope() {
                QGuiApplication::restoreOverrideCursor();
                dialog.bForget->setEnabled(true);
                if (dialog.bTrust != nullptr) dialog.bTrust->setEnabled(trustUsable);
                dialog.bTry->setText(QStringLiteral("&Vyzkoušet"));
                dialog.bTry->setToolTip(kTryHint);
                dialog.FTrial = nullptr;
                dialog.FTrying = false;
            }
            TTrialScope(const TTrialScope&) = delete;
            TTrialScope& operator=(const TTrialScope&) = delete;
        } scope(*this, pop);
        std::optional<std::string> password;
        // In keyring mode StoreAccount left the record's password empty, so the typed one travels
        // separately, as UTF-8. Otherwise the optional stays empty.
        if (PasswordToKeyring()) password = ePwd->text().toStdString();
        outcome = engine::TryAccount(pop, tried, security, FTrust, password);
    }
    // Comes after the block, because the scope's destructor puts back the old state of bTrust. Run
    // earlier, it would undo the enabling that ShowCertificate does for a new refusal.
    ShowTrial(outcome, tried, security);
    // The wish is reset before it is carried out, so it cannot be repeated after the next trial.
    // FTrying is false by now, so accept passes its own check and goes through the normal saving
    // steps.
    switch (std::exchange(FAfterTrial, TAfterTrial::Stay)) {
    case TAfterTrial::Accept:
        accept();
        break;
    case TAfterTrial::Reject:
        QDialog::reject();
        break;
    case TAfterTrial::Stay:
        break;
    }
}

// Turns the outcome into one message with its colour, then updates the certificate group, then
// scrolls the message into view. An abort is tested first, so a stopped trial is reported neither
// as success nor as failure.
void TwndDrelvan_Config::ShowTrial(const engine::TTrialOutcome& outcome,
                                   const engine::TAccount& tried, engine::TSecurity security) {
    using pop3::TLoginFailure;
    QString text;
    QColor colour = kSuccess;
    if (outcome.Aborted) {
        text = QStringLiteral("Zkouška byla zastavena; nic se nezjistilo.");
        colour = kExplanation;
    } else if (outcome.LoggedIn) {
        text = QStringLiteral("Spojení i přihlášení jsou v pořádku: ve schránce %1.")
                   .arg(MailboxHolds(outcome.MsgCount));
        text += outcome.Protection == "none"
                    ? QStringLiteral(" Pozor: spojení není šifrované, heslo šlo po síti čitelně.")
                    : QStringLiteral(" Spojení je šifrované.");
        text += QStringLiteral(" Nastavení uložíte tlačítkem OK.");
    } else {
        colour = kCaution;
        const QString host = platform::BytesToText(mail::Trim(engine::FieldText(tried.Server)));
        // The reported error is used as it stands, except when it is empty or the connection
        // itself failed. Then a sentence with server and port leads and the report follows in
        // brackets: "timeout" from an unreached server ends as "... na portu 110. (timeout)".
        QString reason = platform::BytesToText(outcome.ErrorText);
        if (reason.isEmpty() || outcome.Failure == TLoginFailure::Connection)
            reason = (outcome.Reached
                          ? QStringLiteral("Server %1 na portu %2 neodpověděl jako POP3 server.")
                          : QStringLiteral("Nepodařilo se spojit se serverem %1 na portu %2."))
                         .arg(host)
                         .arg(engine::AccountPort(tried)) +
                     (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
        QString advice;
        switch (outcome.Failure) {
        case TLoginFailure::Certificate:
            advice = QStringLiteral("Pokud certifikát znáte, porovnejte jeho otisk a můžete mu "
                                    "důvěřovat; pak to zkuste znovu.");
            break;
        case TLoginFailure::TlsHandshake:
            advice = QStringLiteral("Zkontrolujte port: SSL/TLS obvykle běží na portu 995, "
                                    "STARTTLS na portu 110.");
            break;
        case TLoginFailure::StlsRefused:
        case TLoginFailure::StlsNotOffered:
        case TLoginFailure::TlsWithdrawn:
            // All three failures concern STARTTLS, the switch to TLS on a plain connection.
            // SSL/TLS encrypts from the first byte and does not need it.
            advice = QStringLiteral("Zkuste Zabezpečení: SSL/TLS a port 995.");
            break;
        case TLoginFailure::UserRefused:
        case TLoginFailure::PassRefused:
            advice = QStringLiteral("Zkontrolujte účet a heslo.");
            break;
        case TLoginFailure::None:
        case TLoginFailure::Connection:
            // A server that says nothing after the connection is often waiting for TLS.
            if (outcome.Reached && security != engine::TSecurity::ImplicitTls)
                advice = QStringLiteral("Zkuste Zabezpečení: SSL/TLS.");
            else if (!outcome.Reached)
                advice = QStringLiteral("Zkontrolujte adresu serveru, port a připojení k internetu.");
            break;
        }
        text = reason;
        // Advice that the reason already contains is not repeated. A reason ending in "(timeout)"
        // first gets a full stop, then a blank and the advice.
        if (!advice.isEmpty() && !text.contains(advice)) {
            // The server's words end as they please; the advice is a sentence of its own.
            if (!text.isEmpty() && !QStringLiteral(".!?").contains(text.back())) text += u'.';
            text += u' ' + advice;
        }
    }
    lTry->setText(text);
    QPalette shown = lTry->palette();
    shown.setColor(QPalette::WindowText, colour);
    lTry->setPalette(shown);
    lTry->setVisible(true);
    if (outcome.Refused && FTrust != nullptr) {
        // The refusal and the tried account are replaced together, so bTrustClick stores the
        // decision for the server that really showed this certificate.
        FRefused = outcome.Refused;
        FRefusedFor = tried;
        ShowCertificate();
    } else if (FRefused && (outcome.Protection == "tls" || outcome.Protection == "stls") &&
               engine::ServerKey(tried) == engine::ServerKey(FRefusedFor)) {
        // The server's certificate was accepted just now: the refusal shown is over.
        FRefused.reset();
        ShowCertificate();
    }
    // On a small screen the fields scroll: bring the outcome into view.
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("ContentScroll"))) {
        // The new text and visibility only queue a layout request. Handling it now gives the label
        // its final place before that is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Aims at the label's middle with a margin of half its height plus 8. A label 40 pixels
        // high gets a margin of 28, which shows all of it and 8 pixels beyond each edge.
        const int middle = lTry->mapTo(scroll->widget(), QPoint(0, lTry->height() / 2)).y();
        scroll->ensureVisible(0, middle, 0, lTry->height() / 2 + 8);
    }
}

void TwndDrelvan_Config::ShowNoUidl(bool noUidl) {
    lNoUidl->setVisible(noUidl);
}

// Returns true only after OK with the record filled; after Zrušit the record is as it was.
// Certificates accepted and servers forgotten in the dialog are saved at the click and are not
// undone by Zrušit. The notes shown depend on the account, so size and position are set after
// loading.
bool EditAccount(QWidget* parent, engine::TAccount& account, engine::TServerTrust* trust,
                 platform::IKeyring* keyring, bool noUidl, bool added) {
    TwndDrelvan_Config dialog(parent, trust, keyring);
    dialog.LoadAccount(account, added);
    dialog.ShowNoUidl(noUidl);
    dialog.adjustSize();
    CenterOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Converts the same fields that accept has just checked, this time into the caller's record.
    return dialog.StoreAccount(account);
}

} // namespace ui
