// The message window against the scriptable POP3 server: what it shows of a fetched message,
// saving, deleting on the server, and refusing to show or delete a message that changed.
#include "ui/MsgDlg.h"

#include "engine/Accounts.h"
#include "engine/Engine.h"
#include "platform/DialogsDouble.h"
#include "platform/Transport.h"
#include "pop3/VopPOP3.h"
#include "tests/support/FakePop3Server.h"
#include "tests/support/QtTestEnvironment.h"
#include "tests/support/WhenModalShows.h"
#include "ui/TopWnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace std::chrono_literals;
using platform::DialogsDouble;
using platform::MsgKind;
using platform::MsgResult;
using testsupport::TFakePop3Server;
using testsupport::TFakeSession;
using testsupport::WhenModalShows;
using ui::TwndDrelvan_Msg;

namespace {

const auto* const kEnvironment = testsupport::AddQtEnvironment<QApplication>(
    "MsgDlgGuiTest", testsupport::TQtDesktop::Offscreen);

// A mailbox as the fake server serves it: sources with CR LF line ends, and their UIDs.
struct TMailbox {
    std::vector<std::string> messages;
    std::vector<std::string> uids;
    bool refuseLogin = false;
    bool refuseRetr = false;
    bool dripRetr = false; // RETR's first bytes, then silence
    bool silentDele = false; // no answer to DELE
};

// The header block of a message source, up to and including its empty line.
std::string HeaderBlock(const std::string& message) {
    const std::size_t end = message.find("\r\n\r\n");
    return end == std::string::npos ? message + "\r\n" : message.substr(0, end + 4);
}

// The digest a header load records for the header block (its lines, each ended by LF).
std::string HeaderDigestOf(const std::string& message) {
    std::string text = HeaderBlock(message);
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
        text.replace(at, 2, "\n");
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

// The lines of a text as a multi-line response: dots doubled, the terminating line added.
std::string Stuffed(const std::string& m) {
    std::string wire = "+OK\r\n";
    std::size_t start = 0;
    while (start < m.size()) {
        const std::size_t end = m.find("\r\n", start);
        const std::string l = m.substr(start, end == std::string::npos ? end : end - start);
        wire += (l.starts_with(".") ? "." : "") + l + "\r\n";
        start = end == std::string::npos ? m.size() : end + 2;
    }
    return wire + ".\r\n";
}

// Answers any sequence of commands from `box`, as a small POP3 server would.
void Serve(TFakeSession& s, const TMailbox& box) {
    s.Send("+OK ready\r\n");
    const auto number = [&](const std::string& line) -> int {
        const std::size_t space = line.find(' ');
        const int n = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        return n >= 1 && n <= int(box.messages.size()) ? n : 0;
    };
    while (const auto line = s.ReadLine()) {
        const std::string cmd = line->substr(0, line->find(' '));
        const int n = number(*line);
        if (cmd == "USER") {
            s.Send("+OK\r\n");
        } else if (cmd == "PASS") {
            s.Send(box.refuseLogin ? "-ERR [AUTH] Authentication failed.\r\n" : "+OK\r\n");
        } else if (cmd == "STAT") {
            std::size_t total = 0;
            for (const std::string& m : box.messages)
                total += m.size();
            s.Send("+OK " + std::to_string(box.messages.size()) + " " + std::to_string(total) +
                   "\r\n");
        } else if (cmd == "LAST") {
            s.Send("+OK 0\r\n");
        } else if (cmd == "LIST" && n > 0) {
            s.Send("+OK " + std::to_string(n) + " " +
                   std::to_string(box.messages[std::size_t(n - 1)].size()) + "\r\n");
        } else if (cmd == "UIDL" && n > 0 && std::size_t(n) <= box.uids.size()) {
            s.Send("+OK " + std::to_string(n) + " " + box.uids[std::size_t(n - 1)] + "\r\n");
        } else if (*line == "UIDL" && !box.uids.empty()) {
            std::string list = "+OK\r\n";
            for (std::size_t i = 0; i < box.uids.size(); ++i) list += std::to_string(i + 1) + " " + box.uids[i] + "\r\n";
            s.Send(list + ".\r\n");
        } else if (cmd == "TOP" && n > 0) {
            s.Send(Stuffed(HeaderBlock(box.messages[std::size_t(n - 1)])));
        } else if (cmd == "RETR" && n > 0 && box.refuseRetr) {
            s.Send("-ERR [IN-USE] Schr\xC3\xA1nka je pr\xC3\xA1v\xC4\x9B zam\xC4\x8D" "ena\r\n");
        } else if (cmd == "RETR" && n > 0 && box.dripRetr) {
            s.Send("+OK\r\nFrom: a@example.cz\r\n");
            s.Stall();
            return;
        } else if (cmd == "RETR" && n > 0) {
            s.Send(Stuffed(box.messages[std::size_t(n - 1)]));
        } else if (cmd == "DELE" && box.silentDele) {
            s.Stall();
            return;
        } else if (cmd == "DELE" && n > 0) {
            s.Send("+OK deleted\r\n");
        } else if (cmd == "QUIT") {
            s.Send("+OK bye\r\n");
            return;
        } else {
            s.Send("-ERR no such message\r\n");
        }
    }
}

// A multipart message with a Czech subject, a UTF-8 text and one attachment.
const std::string kMultipart =
    "From: =?UTF-8?Q?Jan_Nov=C3=A1k?= <jan@example.cz>\r\n"
    "To: Eva <eva@example.cz>\r\n"
    "Subject: =?UTF-8?B?UMWZw61sb2hhIGsgb2JqZWRuw6F2Y2U=?=\r\n" // Příloha k objednávce
    "Date: Tue, 15 Dec 2026 09:00:00 +0100\r\n"
    "X-Priority: 1\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"sep\"\r\n"
    "\r\n"
    "--sep\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Dobr\xC3\xBD den,\r\n"
    "\r\n"
    "v p\xC5\x99\xC3\xADloze je objedn\xC3\xA1vka.\r\n"
    ".te\xC4\x8Dka na za\xC4\x8D\xC3\xA1tku\r\n"
    "--sep\r\n"
    "Content-Type: application/pdf; name=\"objednavka.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"objednavka.pdf\"\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCg==\r\n"
    "--sep--\r\n";
const std::string kPdfBytes = "%PDF-1.4\n%\xC3\xA4\xC3\xBC\xC3\xB6\xC3\x9F\n";

// A message whose text is `body`, without a content type.
std::string PlainMessage(const std::string& body, const std::string& subject = "Hi") {
    return "From: a@example.cz\r\nTo: b@example.cz\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + body;
}

// A message with a base64 attachment of `size` bytes.
std::string MessageWithAttachment(std::size_t size) {
    std::string m = "From: a@example.cz\r\nSubject: data\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                    "--b\r\nContent-Type: text/plain\r\n\r\nsee the data\r\n"
                    "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
    // Every 3 bytes are 4 characters; 'AAAA' decodes to three zero bytes.
    std::string encoded;
    for (std::size_t i = 0; i < size / 3; ++i)
        encoded += "AAAA";
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        m += encoded.substr(i, 76) + "\r\n";
    return m + "--b--\r\n";
}

template <class T>
T* Find(const QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) ADD_FAILURE() << "no control " << name;
    return child;
}

QString Text(const QWidget& window, const char* name) {
    const QLineEdit* edit = Find<QLineEdit>(window, name);
    return edit == nullptr ? QString() : edit->text();
}

QString MemoText(const QWidget& window) {
    const auto* memo = Find<QPlainTextEdit>(window, "Memo");
    return memo == nullptr ? QString() : memo->toPlainText();
}

std::string ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<cannot read " + path.toStdString() + ">";
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// What the window asks the MIME database for: a type's description in Czech, whatever the
// locale of the machine running the test.
QString CzechDescription(const char* type) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    const QString comment = QMimeDatabase().mimeTypeForName(QString::fromLatin1(type)).comment();
    QLocale::setDefault(previous);
    return comment;
}

class MsgDlgTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(dialogs.unexpected.empty())
            << "unscripted box: " << (dialogs.unexpected.empty() ? "" : dialogs.unexpected[0]);
        EXPECT_EQ(dialogs.PendingAnswers(), 0u);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "wait cursor left behind";
    }

    // An engine whose one account is the fake server's mailbox (or `box` per connection).
    void Start(const TMailbox& first, const TMailbox* later = nullptr) {
        firstBox = first;
        if (later != nullptr) laterBox = *later;
        const bool changes = later != nullptr;
        server = std::make_unique<TFakePop3Server>([this, changes](TFakeSession& s) {
            const int k = sessions++;
            Serve(s, k > 0 && changes ? laterBox : firstBox);
        });
        platform::TSocketTransportOptions options;
        options.ConnectTimeout = socketTimeout;
        options.IdleTimeout = socketTimeout;
        engine = std::make_unique<engine::TDrelvanEngine>(std::make_unique<pop3::TVopPOP>(
            std::make_unique<platform::TSocketTransport>(options)));
        engine::TAccount account{};
        engine::SetFieldText(account.Server, " 127.0.0.1 ");
        engine::SetFieldText(account.UserName, "joe");
        engine::SetFieldText(account.Password, "pw");
        account.Port = server->Port();
        account.Active = 1;
        engine->FAccounts.push_back(account);
        // The header list as a header load of the first mailbox left it.
        for (std::size_t i = 0; i < first.messages.size(); ++i) {
            engine::TMsgHeader header;
            header.MsgIndex = std::int32_t(i);
            header.UID = i < first.uids.size() ? first.uids[i] : std::string();
            header.Size = std::int32_t(first.messages[i].size());
            header.HeaderDigest = HeaderDigestOf(first.messages[i]);
            engine->FMsgHeaders.push_back(header);
        }
    }

    // Message 0 of the header list recorded with this id and size.
    void KnowHeader(const std::string& uid, std::int32_t size) {
        ASSERT_FALSE(engine->FMsgHeaders.empty());
        engine->FMsgHeaders[0].UID = uid;
        engine->FMsgHeaders[0].Size = size;
    }

    // The window loaded with message 0, not shown.
    std::unique_ptr<TwndDrelvan_Msg> Load(const std::string& message) {
        Start(TMailbox{{message}, {"uid-1"}});
        auto window = std::make_unique<TwndDrelvan_Msg>(*engine);
        EXPECT_EQ(window->LoadMessage(), engine::TFetchResult::Fetched);
        return window;
    }

    std::vector<std::string> Commands() const { return server->Commands(); }

    DialogsDouble dialogs;
    platform::ScopedDialogs scope{dialogs};
    TMailbox firstBox, laterBox;
    std::atomic<int> sessions{0};
    std::chrono::milliseconds socketTimeout{5s}; // the engine's socket, set before Start
    std::unique_ptr<TFakePop3Server> server;
    std::unique_ptr<engine::TDrelvanEngine> engine;
};

TEST_F(MsgDlgTest, ShowsFieldsTextAttachmentAndSourceOfMultipartMessage) {
    const auto window = Load(kMultipart);
    const TwndDrelvan_Msg& w = *window;
    EXPECT_EQ(w.windowTitle(), "Drelvan");
    EXPECT_EQ(Find<QLabel>(w, "lMailbox")->text(), "Schránka: 127.0.0.1: joe");
    EXPECT_EQ(Text(w, "eFrom"), "Jan Novák <jan@example.cz>");
    EXPECT_EQ(Text(w, "eTo"), "Eva <eva@example.cz>");
    EXPECT_EQ(Text(w, "eSubject"), "Příloha k objednávce");
    // In local time, the header as it came in the tooltip.
    EXPECT_EQ(Text(w, "eSent"), QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC)
                                    .toLocalTime()
                                    .toString(QStringLiteral("d. M. yyyy H:mm")));
    EXPECT_EQ(Find<QLineEdit>(w, "eSent")->toolTip(), "Tue, 15 Dec 2026 09:00:00 +0100");
    EXPECT_EQ(Text(w, "eSize"), QStringLiteral("%1 B").arg(kMultipart.size()));
    // X-Priority is never read: a fetched message never shows the mark.
    EXPECT_TRUE(Find<QLabel>(w, "PriorityIcon")->isHidden());
    EXPECT_EQ(MemoText(w), "Dobrý den,\n\nv příloze je objednávka.\n.tečka na začátku");
    EXPECT_EQ(Find<QTabWidget>(w, "pc")->currentIndex(), 0);
    EXPECT_EQ(Find<QTabWidget>(w, "pc")->tabText(1), " Zdroj ");

    auto* list = Find<QListWidget>(w, "List");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "objednavka.pdf");
    EXPECT_EQ(list->iconSize(), QSize(32, 32));
    EXPECT_FALSE(list->item(0)->icon().isNull());
    auto* save = Find<QPushButton>(w, "bSave");
    EXPECT_FALSE(save->isEnabled());
    list->item(0)->setSelected(true);
    EXPECT_TRUE(save->isEnabled());
    // The type in words from the MIME database, asked in Czech; the type itself in the tooltip.
    EXPECT_EQ(Text(w, "eAI"), CzechDescription("application/pdf"));
    EXPECT_NE(Text(w, "eAI"), "application/pdf");
    EXPECT_EQ(Find<QLineEdit>(w, "eAI")->toolTip(), "application/pdf");
    EXPECT_EQ(Text(w, "eAS"), QStringLiteral("%1 B").arg(kPdfBytes.size()));
    // A long name is cut in the middle on one line and whole in the tooltip.
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    EXPECT_FALSE(list->wordWrap());
    EXPECT_EQ(list->item(0)->toolTip(), QStringLiteral("objednavka.pdf\n%1 (application/pdf)\n%2 B")
                                            .arg(CzechDescription("application/pdf"))
                                            .arg(kPdfBytes.size()));
    // Deselecting disables saving; the fields keep what the item showed.
    list->item(0)->setSelected(false);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(Text(w, "eAI"), CzechDescription("application/pdf"));

    // The source, line by line, with the byte-stuffing undone; numbers from 0.
    const auto* source = Find<ui::TSourceView>(w, "SynMemo");
    const QStringList lines = source->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 23);
    EXPECT_EQ(lines[0], "From: =?UTF-8?Q?Jan_Nov=C3=A1k?= <jan@example.cz>");
    EXPECT_EQ(lines[15], ".tečka na začátku");
    EXPECT_EQ(lines[22], "--sep--");
    EXPECT_EQ(source->LineNumberText(0), "0000");
    EXPECT_EQ(source->LineNumberText(22), "0022");
    EXPECT_TRUE(source->isReadOnly());
    // What the view asks for, not what the installed fonts make of it: fontconfig may answer
    // "monospace" with a font it does not mark fixed-pitch (Noto Sans Mono).
    const QFont asked = source->font();
    EXPECT_TRUE(asked.fixedPitch());
    EXPECT_EQ(asked.styleHint(), QFont::TypeWriter);
    EXPECT_TRUE(asked.family() == "Courier New" ||
                asked.family() == QFontDatabase::systemFont(QFontDatabase::FixedFont).family())
        << asked.family().toStdString();
    EXPECT_GT(source->GutterWidth(), 0);

    ASSERT_TRUE(server->WaitForSessions(1));
    // Proven by its id, size and header block before RETR.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"CAPA", "USER joe", "PASS pw", "STAT", "LAST", "UIDL 1",
                                                    "LIST 1", "TOP 1 0", "LIST 1", "RETR 1", "QUIT"}));
}

TEST_F(MsgDlgTest, GutterWidensForLongSources) {
    ui::TSourceView view;
    QStringList lines;
    for (int i = 0; i < 12345; ++i)
        lines << QStringLiteral("line");
    view.setPlainText(lines.join('\n'));
    EXPECT_EQ(view.LineNumberText(7), "00007");
    EXPECT_EQ(view.LineNumberText(12344), "12344");
}

TEST_F(MsgDlgTest, TextIsReducedFromMarkupAsTheParserSplitsIt) {
    const struct Case {
        const char* name;
        std::string body;
        QString shown;
    } cases[] = {
        {"outer empty lines dropped, inner kept", "\r\n\r\nfirst\r\n\r\n\r\nsecond\r\n\r\n",
         "first\n\n\nsecond"},
        {"html and body with two paragraphs",
         "<html><body>\r\n<p>One</p>\r\n<p>Two</p>\r\n</body></html>\r\n", "\nOne\n\nTwo\n"},
        {"markup without html, body or script kept as it stands",
         "<p>One</p>\r\n<p>Two</p>\r\n", "<p>One</p>\n<p>Two</p>"},
        {"style sheet text shown as a line of its own",
         "<html><head><style>\r\n  p { color: red }\r\n</style></head><body>Hi</body></html>\r\n",
         "p { color: red }\nHi\n"},
        // Mail in the wild: an unclosed tag ends the text where the parser stopped.
        {"unclosed tag", "<html><body>Hi <b class=\"x>\r\nrest\r\n", "Hi"},
        {"windows-1250 text", "P\xF8\xEDloha \x9Elu\x9Dou\xE8k\xE1\r\n", "Příloha žluťoučká"},
        // Only a text that begins with an HTML document is markup; a mention is not.
        {"plain text that mentions an unclosed script", "Ahoj,\r\n<script> a <body\r\nradek 3\r\nradek 4\r\n",
         "Ahoj,\n<script> a <body\nradek 3\nradek 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions = 0;
        const auto window = Load(PlainMessage(c.body));
        EXPECT_EQ(MemoText(*window), c.shown);
    }
}

TEST_F(MsgDlgTest, ShowsWhatWasSentInItsOwnCharsets) {
    const auto window = Load(
        "From: \"Jan Nov\xC3\xA1k\" <jan@example.cz>\r\n"
        "To: \"Mal\xC3\xA1, Eva\" <eva@example.cz>, =?ISO-8859-2?Q?=A9t=ECp=E1n?= <s@example.cz>\r\n"
        "Subject: Faktura 12/2025; splatnost\r\n 14 dni\r\n"
        "Content-Type: text/plain; charset=ISO-8859-2\r\n\r\n"
        "\xB9lou\xE8" "ek <script> \xBElu\xBBou\xE8k\xFD\r\ndruh\xFD \xF8\xE1" "dek\r\n");
    EXPECT_EQ(Text(*window, "eSubject"), QStringLiteral("Faktura 12/2025; splatnost 14 dni"));
    EXPECT_EQ(Text(*window, "eFrom"), QStringLiteral("Jan Novák <jan@example.cz>"));
    EXPECT_EQ(Text(*window, "eTo"), QStringLiteral("Malá, Eva <eva@example.cz>, Štěpán <s@example.cz>"));
    EXPECT_EQ(MemoText(*window), QStringLiteral("šlouček <script> žluťoučký\ndruhý řádek"));

    // The .eml name from that subject: the twelve characters become spaces.
    dialogs.AnswerFile(QString());
    QTest::mouseClick(Find<QPushButton>(*window, "XiButton1"), Qt::LeftButton);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].path, QStringLiteral("Faktura 12 2025; splatnost 14 dni"));
}

TEST_F(MsgDlgTest, ProposedMessageNameHoldsNoControlsNorFolders) {
    // Controls of every kind, in bytes and in an encoded word, and a path.
    const auto window = Load(PlainMessage("x", "=?UTF-8?Q?a=01b=7Fc=C2=85d/../e=5Cf?="));
    dialogs.AnswerFile(QString());
    QTest::mouseClick(Find<QPushButton>(*window, "XiButton1"), Qt::LeftButton);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    // The subject's text has every control as a space already (C1 too); the name keeps them.
    EXPECT_EQ(dialogs.calls[0].path, QStringLiteral("a b c d    e f"));
    EXPECT_EQ(ui::ProposedMessageName("x\ty\xC2\x9Fz"), QStringLiteral("xyz"));
}

TEST_F(MsgDlgTest, HtmlBodyIsListedAsAFileAndItsMarkupNeverRendered) {
    // An HTML message with a remote picture: the part becomes an attached file named after
    // the subject; the text shown is what the markup-free part holds.
    const std::string html =
        "From: shop@example.cz\r\nSubject: Akce t.ydne\r\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSleva 20 %\r\n"
        "--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
        "<html><body><img src=\"http://tracker.example/p.gif\"><p>Sleva 20 %</p></body></html>\r\n"
        "--alt--\r\n";
    const auto window = Load(html);
    EXPECT_EQ(MemoText(*window), "Sleva 20 %");
    auto* list = Find<QListWidget>(*window, "List");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "Akce t.html");
    list->setCurrentRow(0);
    EXPECT_EQ(Text(*window, "eAI"), CzechDescription("text/html"));
    EXPECT_EQ(Find<QLineEdit>(*window, "eAI")->toolTip(), "text/html");
    // Plain-text widgets only: nothing in the window can load the picture.
    for (const QPlainTextEdit* edit : window->findChildren<QPlainTextEdit*>())
        EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(Find<QPlainTextEdit>(*window, "SynMemo")->toPlainText().contains("tracker.example"));
}

TEST_F(MsgDlgTest, SafeFileNameReplacesTheTwelveCharactersOnly) {
    const struct Case {
        const char* name;
        std::string text;
        std::string safe;
    } cases[] = {
        {"all twelve", "!\"%'*./:>?\\|", "            "},
        {"colon, two full stops, slash, question mark", "Re: v1.2/final?", "Re  v1 2 final "},
        {"less-than, controls and high bytes stay", "<a\tb\x01\xE8>", "<a\tb\x01\xE8 "},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::SafeFileName(c.text), c.safe);
        EXPECT_EQ(ui::SafeFileName(c.text).size(), c.text.size());
    }
}

TEST_F(MsgDlgTest, AttachmentOf1536BytesShowsItsSize) {
    const auto window = Load(MessageWithAttachment(1536));
    auto* list = Find<QListWidget>(*window, "List");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "data.bin");
    list->setCurrentRow(0);
    EXPECT_EQ(Text(*window, "eAS"), "1536 B");
    EXPECT_EQ(Text(*window, "eAI"), CzechDescription("application/octet-stream"));
}

TEST_F(MsgDlgTest, SavesTheSelectedAttachmentAndTheMessageSource) {
    const auto window = Load(kMultipart);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<bool> onTop; // the stay-on-top state at each change
    window->TMW->OnAfterChange = [&](ui::TTopMostWindow* sender) {
        onTop.push_back(sender->AlwaysOnTop());
    };

    auto* list = Find<QListWidget>(*window, "List");
    list->item(0)->setSelected(true);
    dialogs.AnswerFile(dir.filePath("copy.pdf"));
    Find<QPushButton>(*window, "bSave")->click();
    EXPECT_EQ(ReadFile(dir.filePath("copy.pdf")), kPdfBytes);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].title, "Uložit přílohu...");
    EXPECT_EQ(dialogs.calls[0].path, "objednavka.pdf");

    // Without an extension the name gets ".eml"; the subject is offered as the name.
    dialogs.AnswerFile(dir.filePath("zprava"));
    Find<QPushButton>(*window, "XiButton1")->click();
    EXPECT_EQ(ReadFile(dir.filePath("zprava.eml")), kMultipart);
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].title, "Uložit přílohu...");
    EXPECT_EQ(dialogs.calls[1].path, "Příloha k objednávce");
    EXPECT_EQ(dialogs.calls[1].filter, "E-maily (*.eml);;Všechny soubory (*)");

    // Cancelled: nothing written, and the window is on top again all the same.
    dialogs.AnswerFile(QString());
    Find<QPushButton>(*window, "XiButton1")->click();
    EXPECT_EQ(onTop, (std::vector<bool>{false, true, false, true, false, true}));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MsgDlgTest, SaveFailuresAreReportedAndKeepTheWindowOpen) {
    const auto window = Load(kMultipart);
    QTemporaryDir dir;
    Find<QListWidget>(*window, "List")->item(0)->setSelected(true);
    dialogs.AnswerFile(dir.filePath("missing/copy.pdf"));
    dialogs.AnswerMessage(MsgResult::Ok);
    Find<QPushButton>(*window, "bSave")->click();
    dialogs.AnswerFile(dir.filePath("missing/message.eml"));
    dialogs.AnswerMessage(MsgResult::Ok);
    Find<QPushButton>(*window, "XiButton1")->click();
    ASSERT_EQ(dialogs.calls.size(), 4u);
    EXPECT_EQ(dialogs.calls[1].kind, MsgKind::Error);
    EXPECT_EQ(dialogs.calls[3].kind, MsgKind::Error);
    EXPECT_TRUE(dialogs.calls[3].text.contains("message.eml"));
}

// A full disk as the kernel reports it to root as well: no file of this process may grow
// past `bytes` while the limit lives.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FOldSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of the process
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldSignal);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldSignal)(int) = SIG_DFL;
};

TEST_F(MsgDlgTest, FailedSaveLeavesTheOldFileWhole) {
    const auto window = Load(MessageWithAttachment(3000));
    Find<QListWidget>(*window, "List")->item(0)->setSelected(true);
    // Both saves write more than the disk takes.
    for (const char* button : {"bSave", "XiButton1"}) {
        SCOPED_TRACE(button);
        const std::size_t before = dialogs.calls.size();
        QTemporaryDir dir;
        const QString target = dir.filePath("old.eml");
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old content");
        }
        dialogs.AnswerFile(target);
        dialogs.AnswerMessage(MsgResult::Ok);
        {
            const TFileSizeLimit fullDisk(1024);
            Find<QPushButton>(*window, button)->click();
        }
        EXPECT_EQ(ReadFile(target), "old content");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.eml"});
        ASSERT_EQ(dialogs.calls.size(), before + 2); // where to save, then the error
        EXPECT_EQ(dialogs.calls[before + 1].kind, MsgKind::Error);
        EXPECT_TRUE(dialogs.calls[before + 1].text.contains("old.eml"));
    }
}

TEST_F(MsgDlgTest, AttachmentNameCannotLeadTheSaveDialogElsewhere) {
    const auto window = Load(
        "Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nt\r\n--b\r\n"
        "Content-Type: application/octet-stream; name=\"..\"\r\n\r\nx\r\n--b--\r\n");
    auto* list = Find<QListWidget>(*window, "List");
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setSelected(true);
    dialogs.AnswerFile(QString());
    Find<QPushButton>(*window, "bSave")->click();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    // ".." proposed in a save dialog would name the folder above.
    EXPECT_EQ(dialogs.calls[0].path, "");
}

TEST_F(MsgDlgTest, ProposedAttachmentNamesHoldNoControlsNorLeadingDots) {
    const struct Case {
        const char* name;
        std::string fileName;
        QString proposed;
    } cases[] = {
        {"plain name", "faktura.pdf", "faktura.pdf"},
        {"folders dropped", "../../etc/passwd", "passwd"},
        {"hidden file", ".bashrc", "bashrc"},
        {"only dots", "...", ""},
        {"dot dot", "..", ""},
        {"line breaks and escape", "a\r\nb\x1B[31m.txt", "ab[31m.txt"},
        {"DEL and NUL", std::string("a\x7F\0b.txt", 8), "ab.txt"},
        {"C1 CSI in UTF-8", "a\xC2\x9BK.txt", "aK.txt"},
        {"controls before a leading dot", "\n\x1B.profile", "profile"},
        {"dots inside stay", "v1..2.tar.gz", "v1..2.tar.gz"},
        {"Czech letters stay", "P\xC5\x99\xC3\xADloha.pdf", QStringLiteral("Příloha.pdf")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::ProposedAttachmentName(c.fileName), c.proposed) << c.name;
}

TEST_F(MsgDlgTest, EncodedAttachmentNameLosesControlsAndFolders) {
    const auto window =
        Load("Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
             "Content-Type: text/plain\r\n\r\nt\r\n--b\r\n"
             "Content-Type: application/octet-stream;\r\n"
             " name=\"=?utf-8?Q?..=2F..=2F=0A=1B[31m.bashrc?=\"\r\n\r\nx\r\n--b--\r\n");
    auto* list = Find<QListWidget>(*window, "List");
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setSelected(true);
    dialogs.AnswerFile(QString());
    Find<QPushButton>(*window, "bSave")->click();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].path, "[31m.bashrc");
}

TEST_F(MsgDlgTest, AttachmentNameInISO88592IsListedAndProposedInItsLetters) {
    // In windows-1250 these bytes would read "©koda ľádost.pdf".
    const auto window =
        Load("Subject: x\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
             "Content-Type: text/plain\r\n\r\nt\r\n--b\r\n"
             "Content-Type: application/pdf; name=\"=?ISO-8859-2?Q?=A9koda_=BE=E1dost.pdf?=\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n");
    auto* list = Find<QListWidget>(*window, "List");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Škoda žádost.pdf"));
    list->item(0)->setSelected(true);
    dialogs.AnswerFile(QString());
    QTest::mouseClick(Find<QPushButton>(*window, "bSave"), Qt::LeftButton);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].path, QStringLiteral("Škoda žádost.pdf"));
}

// A message that cannot be fetched opens no window: the user reads why, with the server's
// own words, and the status window is not reloaded.
TEST_F(MsgDlgTest, AMessageThatCannotBeFetchedShowsItsReasonAndNoEmptyWindow) {
    struct TCase {
        const char* Name;
        bool RefuseLogin, RefuseRetr;
        QString Reason;
    } cases[] = {
        {"login refused", true, false, QStringLiteral("Server odmítl přihlášení. Server: [AUTH] Authentication failed.")},
        {"RETR refused", false, true,
         QStringLiteral("Server zprávu nevydal (RETR). Server: [IN-USE] Schránka je právě zamčena")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dialogs.calls.clear();
        TMailbox box{{kMultipart}, {"uid-1"}};
        box.refuseLogin = c.RefuseLogin;
        box.refuseRetr = c.RefuseRetr;
        Start(box);
        bool windowShown = false;
        QTimer watch; // closes a message window, should one open
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* window = qobject_cast<TwndDrelvan_Msg*>(QApplication::activeModalWidget())) {
                windowShown = true;
                window->close();
            }
        });
        watch.start(5);
        dialogs.AnswerMessage(MsgResult::Ok);
        EXPECT_FALSE(ui::ShowMessageWindow(*engine, 0, 0));
        EXPECT_FALSE(windowShown);
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, MsgKind::Warning);
        EXPECT_EQ(dialogs.calls[0].text, QStringLiteral("Zprávu se nepodařilo načíst ze serveru.\n\n") + c.Reason);
        EXPECT_FALSE(dialogs.calls[0].text.contains("pw"));
    }
}

// "Zrušit" on the progress of a fetch that drips ends it at once: no QUIT, no window. Every
// time-out lies far beyond the test's own limits, so only the stop can end the wait.
TEST_F(MsgDlgTest, StopDuringADrippingRetrievalEndsItAtOnce) {
    TMailbox box{{kMultipart}, {"uid-1"}};
    box.dripRetr = true;
    socketTimeout = 1h;
    Start(box);
    engine->POP().ReplyTimeout = 1h;
    engine->POP().TransferWindow = 1h;
    WhenModalShows([&](QWidget* modal) {
        auto* stop = modal->findChild<QPushButton*>(QStringLiteral("bStop"));
        ASSERT_NE(stop, nullptr) << modal->objectName().toStdString();
        EXPECT_EQ(stop->text(), QStringLiteral("Zrušit"));
        // DRELVAN_SCREENSHOT_PROGRESS names a file for the picture of the progress window.
        if (const QByteArray path = qgetenv("DRELVAN_SCREENSHOT_PROGRESS"); !path.isEmpty()) {
            EXPECT_TRUE(modal->grab().save(QString::fromLocal8Bit(path), "PNG"));
        }
        QTest::mouseClick(stop, Qt::LeftButton);
    });
    dialogs.AnswerMessage(MsgResult::Ok);
    EXPECT_FALSE(ui::ShowMessageWindow(*engine, 0, 0));
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].text,
              QStringLiteral("Zprávu se nepodařilo načíst ze serveru.\n\nPráce se serverem byla zastavena."));
    ASSERT_TRUE(server->WaitForSessions(1));
    EXPECT_EQ(Commands().back(), "RETR 1") << "the connection closed without QUIT";
}

// The progress of a fetch belongs to the window the user opened the message from, which is
// off meanwhile; its "Zrušit" still works.
TEST_F(MsgDlgTest, TheFetchProgressSitsOverTheWindowItWasOpenedFrom) {
    TMailbox box{{kMultipart}, {"uid-1"}};
    box.dripRetr = true;
    Start(box);
    QWidget owner;
    owner.show();
    bool owned = false;
    WhenModalShows([&](QWidget* modal) {
        owned = modal->parentWidget() == &owner && !owner.isEnabled();
        auto* stop = modal->findChild<QPushButton*>(QStringLiteral("bStop"));
        ASSERT_NE(stop, nullptr);
        ASSERT_TRUE(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
    });
    dialogs.AnswerMessage(MsgResult::Ok);
    EXPECT_FALSE(ui::ShowMessageWindow(*engine, 0, 0, &owner));
    EXPECT_TRUE(owned);
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(MsgDlgTest, FailureWhileParsingPropagatesWithoutWindowOrWaitCursor) {
    // A uuencoded block with a character outside the alphabet.
    Start(TMailbox{{PlainMessage("begin 644 a.bin\r\n#86)C\x01\r\n`\r\nend\r\n")}, {"u"}});
    try {
        ui::ShowMessageWindow(*engine, 0, 0);
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Oops...");
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), "wndDrelvan_Msg");
    ASSERT_TRUE(server->WaitForSessions(1));
    EXPECT_EQ(Commands().back(), "QUIT");
}

TEST_F(MsgDlgTest, DeletingWithYesSendsDeleAndQuitAndReturnsTrue) {
    Start(TMailbox{{kMultipart}, {"uid-1"}});
    KnowHeader("uid-1", std::int32_t(kMultipart.size()));
    bool visibleAfterNo = false;
    std::vector<bool> onTop; // the stay-on-top state at each change
    WhenModalShows([&](QWidget* modal) {
        auto* window = qobject_cast<TwndDrelvan_Msg*>(modal);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->TMW->AlwaysOnTop());
        window->TMW->OnAfterChange = [&](ui::TTopMostWindow* sender) {
            onTop.push_back(sender->AlwaysOnTop());
        };
        auto* remove = Find<QPushButton>(*modal, "LbButton1");
        dialogs.AnswerMessage(MsgResult::No);
        remove->click();
        visibleAfterNo = modal->isVisible();
        dialogs.AnswerMessage(MsgResult::Yes);
        remove->click();
    });
    EXPECT_TRUE(ui::ShowMessageWindow(*engine, 0, 0));
    EXPECT_TRUE(visibleAfterNo);
    // Off around each question, on again after it.
    EXPECT_EQ(onTop, (std::vector<bool>{false, true, false, true}));
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].text, "Opravdu chcete tuto zprávu smazat ze serveru?");
    EXPECT_EQ(dialogs.calls[0].kind, MsgKind::Question);
    EXPECT_EQ(dialogs.calls[0].buttons, platform::MsgButtons::YesNoDefaultNo);
    ASSERT_TRUE(server->WaitForSessions(2));
    // The load, then the deletion; answering No sent nothing.
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{"CAPA", "USER joe", "PASS pw", "STAT", "LAST", "UIDL 1", "LIST 1",
                                        "TOP 1 0", "LIST 1", "RETR 1", "QUIT", "CAPA", "USER joe", "PASS pw",
                                        "STAT", "LAST", "UIDL 1", "LIST 1", "TOP 1 0", "DELE 1", "QUIT"}));
}

// "Zrušit" on a deletion the server never answers: nothing is deleted (no QUIT), the user is
// told, and the status window is not sent to read the mailboxes again.
TEST_F(MsgDlgTest, StoppingADeletionDeletesNothingAndAsksForNoReload) {
    TMailbox box{{kMultipart}, {"uid-1"}};
    box.silentDele = true;
    socketTimeout = 1h; // only the stop can end the wait
    Start(box);
    engine->POP().ReplyTimeout = 1h;
    KnowHeader("uid-1", std::int32_t(kMultipart.size()));
    WhenModalShows([&](QWidget* modal) {
        // The progress comes over the message window, which is modal itself.
        WhenModalShows(QStringLiteral("ServerProgress"), [](QWidget* progress) {
            QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("bStop")), Qt::LeftButton);
        });
        dialogs.AnswerMessage(MsgResult::Yes);
        dialogs.AnswerMessage(MsgResult::Ok);
        QTest::mouseClick(Find<QPushButton>(*modal, "LbButton1"), Qt::LeftButton);
    });
    EXPECT_FALSE(ui::ShowMessageWindow(*engine, 0, 0)) << "nothing to read again";
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].text,
              QStringLiteral("Zprávu se nepodařilo smazat ze serveru.\n\nPráce se serverem byla zastavena."));
    ASSERT_TRUE(server->WaitForSessions(2));
    EXPECT_EQ(Commands().back(), "DELE 1") << "the connection closed without QUIT";
}

TEST_F(MsgDlgTest, EnterOnTheRealDeleteQuestionDeletesNothing) {
    Start(TMailbox{{kMultipart}, {"uid-1"}});
    KnowHeader("uid-1", std::int32_t(kMultipart.size()));
    bool stayed = false;
    WhenModalShows([&](QWidget* modal) {
        platform::SetDialogs(nullptr); // the system's own box, as the user gets it
        WhenModalShows([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
        QTest::mouseClick(Find<QPushButton>(*modal, "LbButton1"), Qt::LeftButton);
        platform::SetDialogs(&dialogs);
        stayed = modal->isVisible();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_FALSE(ui::ShowMessageWindow(*engine, 0, 0));
    EXPECT_TRUE(stayed);
    ASSERT_TRUE(server->WaitForSessions(1));
    EXPECT_EQ(sessions.load(), 1) << "no connection for a deletion";
}

TEST_F(MsgDlgTest, ClosingWithoutDeletingReturnsFalseAndLeavesTheServerAlone) {
    Start(TMailbox{{kMultipart}, {"uid-1"}});
    WhenModalShows([&](QWidget* modal) { Find<QPushButton>(*modal, "LbButton3")->click(); });
    EXPECT_FALSE(ui::ShowMessageWindow(*engine, 0, 0));
    ASSERT_TRUE(server->WaitForSessions(1));
    EXPECT_EQ(sessions.load(), 1);
}

TEST_F(MsgDlgTest, ChangedMessageIsNeitherShownNorDeleted) {
    // The header list knows message 1 as uid-1; the server now has another message there.
    {
        TMailbox now{{PlainMessage("other")}, {"uid-2"}};
        Start(now);
        KnowHeader("uid-1", 100);
        dialogs.AnswerMessage(MsgResult::Ok);
        EXPECT_TRUE(ui::ShowMessageWindow(*engine, 0, 0));
        ASSERT_EQ(dialogs.calls.size(), 1u);
        EXPECT_EQ(dialogs.calls[0].kind, MsgKind::Warning);
        EXPECT_EQ(dialogs.calls[0].text, ui::kMessageChangedText);
        ASSERT_TRUE(server->WaitForSessions(1));
        EXPECT_EQ(Commands(), (std::vector<std::string>{"CAPA", "USER joe", "PASS pw", "STAT", "LAST",
                                                        "UIDL 1", "UIDL", "QUIT"}));
    }
    // Shown while it was the same, changed before the deletion: no DELE, the user is told.
    {
        dialogs.calls.clear();
        sessions = 0;
        const TMailbox later{{PlainMessage("other")}, {"uid-2"}};
        Start(TMailbox{{kMultipart}, {"uid-1"}}, &later);
        KnowHeader("uid-1", std::int32_t(kMultipart.size()));
        WhenModalShows([&](QWidget* modal) {
            dialogs.AnswerMessage(MsgResult::Yes);
            dialogs.AnswerMessage(MsgResult::Ok);
            Find<QPushButton>(*modal, "LbButton1")->click();
        });
        EXPECT_TRUE(ui::ShowMessageWindow(*engine, 0, 0));
        ASSERT_EQ(dialogs.calls.size(), 2u);
        EXPECT_EQ(dialogs.calls[1].text, ui::kMessageChangedText);
        ASSERT_TRUE(server->WaitForSessions(2));
        for (const std::string& command : Commands())
            EXPECT_NE(command.substr(0, 4), "DELE");
    }
}

TEST_F(MsgDlgTest, WithoutUidTheSizeDecides) {
    Start(TMailbox{{PlainMessage("other")}, {}});
    KnowHeader("", 12345);
    dialogs.AnswerMessage(MsgResult::Ok);
    EXPECT_TRUE(ui::ShowMessageWindow(*engine, 0, 0));
    ASSERT_TRUE(server->WaitForSessions(1));
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{"CAPA", "USER joe", "PASS pw", "STAT", "LAST", "LIST 1", "QUIT"}));
}

TEST_F(MsgDlgTest, FailedDeletionIsReportedAndStillReloads) {
    TMailbox later{{kMultipart}, {"uid-1"}};
    later.refuseLogin = true;
    Start(TMailbox{{kMultipart}, {"uid-1"}}, &later);
    WhenModalShows([&](QWidget* modal) {
        dialogs.AnswerMessage(MsgResult::Yes);
        dialogs.AnswerMessage(MsgResult::Ok);
        Find<QPushButton>(*modal, "LbButton1")->click();
    });
    EXPECT_TRUE(ui::ShowMessageWindow(*engine, 0, 0));
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[1].kind, MsgKind::Warning);
    EXPECT_TRUE(dialogs.calls[1].text.startsWith("Zprávu se nepodařilo smazat ze serveru."));
    EXPECT_TRUE(dialogs.calls[1].text.contains("Authentication failed"));
    EXPECT_FALSE(dialogs.calls[1].text.contains("pw"));
}

TEST_F(MsgDlgTest, EscapeClosesWithResultTwo) {
    const auto window = Load(PlainMessage("x\r\n"));
    int result = -1;
    WhenModalShows([&](QWidget* modal) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &escape);
    });
    result = window->exec();
    EXPECT_EQ(result, 2);
}

} // namespace
