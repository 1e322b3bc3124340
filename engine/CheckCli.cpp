#include "engine/CheckCli.h"

#include "engine/Prefs.h"
#include "engine/ServerOps.h"

#include "mail/ByteText.h"
#include "platform/TextCodec.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace engine {

namespace {

// The status window's text for a failure without a text of its own.
const char* const ConnectMessage = "Nelze se připojit k serveru. Zkontrolujte nastavení.";

// Field bytes (windows-1250 or UTF-8) as UTF-8 text.
std::string Utf8(std::string_view bytes) {
    return platform::BytesToText(bytes).toStdString();
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Field bytes as one line of the terminal's text: a control character (C0, DEL, C1) from a
// server or a message could move the cursor, recolour or retitle the terminal, or break the
// line into fields of its own, so each shows as U+FFFD instead.
std::string PlainText(std::string_view bytes) {
    QString text = platform::BytesToText(bytes);
    for (QChar& c : text)
        if (IsControl(c.unicode())) c = QChar::ReplacementCharacter;
    return text.toStdString();
}

// The JSON library escapes C0 only; DEL and the C1 controls (U+0080-U+009F, UTF-8 C2 80-C2 9F)
// would reach the terminal raw, and U+009B alone starts a control sequence. Outside strings
// the text is plain ASCII, so every such byte sequence lies inside a string.
std::string EscapeRemainingControls(const std::string& json) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = [&json](std::size_t at) { return static_cast<unsigned char>(json[at]); };
        unsigned code = 0;
        if (byte(i) == 0x7F)
            code = 0x7F;
        else if (byte(i) == 0xC2 && i + 1 < json.size() && byte(i + 1) >= 0x80 &&
                 byte(i + 1) <= 0x9F)
            code = byte(++i);
        if (code == 0) {
            out += json[i];
            continue;
        }
        out += "\\u00";
        out += hex[code >> 4];
        out += hex[code & 0xF];
    }
    return out;
}

} // namespace

std::string CheckUsage() {
    return "usage: drelvan --check [--json]  (checks every active account once; exit 0 nothing "
           "new, 1 new mail, 2 an account or the accounts file failed; the messages seen are "
           "remembered in the profile, shared with the tray, so only what arrived since counts "
           "as new, and a mailbox seen for the first time is taken in silently)";
}

std::string AccountState(const TAccount& account) {
    if (!account.Checked)
        return "not checked";
    if (account.Error)
        return "error";
    if (account.Status == asNewMail)
        return "new mail";
    return "nothing new";
}

std::string AccountErrorText(const TAccount& account) {
    const std::string text = mail::Trim(FieldText(account.ErrorText));
    return text.empty() ? ConnectMessage : Utf8(text);
}

int CheckExitCode(const TAccounts& accounts) {
    bool newMail = false;
    for (const TAccount& a : accounts) {
        if (!a.Checked)
            continue;
        if (a.Error)
            return CheckExitFailed;
        newMail = newMail || a.Status == asNewMail;
    }
    return newMail ? CheckExitNewMail : CheckExitNothingNew;
}

std::string LoginProtection(const TSessionNote* note) {
    if (note == nullptr || note->Protection.empty()) return "-";
    // Any session of the run: the header load after a TLS check may still have gone in the clear.
    if (note->ClearLogin || note->ClearLoginInRun) return "cleartext";
    return note->Protection == "none" ? "-" : note->Protection;
}

std::string FormatCheckText(const TDrelvanEngine& engine) {
    std::ostringstream out;
    for (std::size_t i = 0; i < engine.FAccounts.size(); ++i) {
        const TAccount& a = engine.FAccounts[i];
        const std::string state = AccountState(a);
        const TSessionNote* note = i < engine.SessionNotes().size() ? &engine.SessionNotes()[i] : nullptr;
        out << PlainText(mail::Trim(FieldText(a.Server))) << '\t'
            << PlainText(mail::Trim(FieldText(a.UserName))) << '\t' << a.MsgCount << '\t'
            << a.BlockedCount << '\t'
            << (state == "error" ? "error: " + PlainText(AccountErrorText(a)) : state) << '\t'
            << LoginProtection(note) << '\n';
    }
    return out.str();
}

std::string FormatCheckJson(const TDrelvanEngine& engine) {
    using nlohmann::json;
    json accounts = json::array();
    for (std::size_t i = 0; i < engine.FAccounts.size(); ++i) {
        const TAccount& a = engine.FAccounts[i];
        const TMailboxNews* news = a.Checked ? engine.NewsOf(a) : nullptr;
        json headers = json::array();
        for (const TMsgHeader& h : engine.FMsgHeaders) {
            if (h.AccountIndex != std::int32_t(i))
                continue;
            const bool fresh = news && !h.UID.empty() &&
                               std::find(news->UnseenIds.begin(), news->UnseenIds.end(), h.UID) != news->UnseenIds.end();
            headers.push_back({{"number", h.MsgIndex + 1},
                               {"new", fresh},
                               {"from", Utf8(h.From)},
                               {"subject", Utf8(h.Subject)},
                               {"date", Utf8(h.Date)},
                               {"size", h.Size},
                               {"attachment", h.HasAttachment},
                               {"blocked", h.Blocked}});
        }
        json account = {{"server", Utf8(mail::Trim(FieldText(a.Server)))},
                        {"user", Utf8(mail::Trim(FieldText(a.UserName)))},
                        {"active", bool(a.Active)},
                        {"checked", bool(a.Checked)},
                        {"messages", a.MsgCount},
                        {"new", news ? news->Unseen() : 0},
                        {"blocked", a.BlockedCount},
                        {"state", AccountState(a)},
                        {"headers", std::move(headers)}};
        if (a.Checked && a.Error)
            account["error"] = AccountErrorText(a);
        // How the connection was protected; null when none was made.
        const TSessionNote* note = i < engine.SessionNotes().size() ? &engine.SessionNotes()[i] : nullptr;
        account["protection"] = note && !note->Protection.empty() ? json(note->Protection) : json(nullptr);
        // Whether the password went without TLS in any POP3 session of this run.
        account["cleartext"] = note != nullptr && note->ClearLoginInRun;
        if (note && !note->Fingerprint.empty()) {
            account["fingerprint"] = note->Fingerprint;
            account["reason"] = note->Reason;
        }
        accounts.push_back(std::move(account));
    }
    const int code = CheckExitCode(engine.FAccounts);
    const json report = {{"accounts", std::move(accounts)},
                         {"new_mail", code == CheckExitNewMail},
                         {"failed", code == CheckExitFailed},
                         {"exit_code", code}};
    return EscapeRemainingControls(report.dump(2, ' ', false, json::error_handler_t::replace)) +
           "\n";
}

int RunCheckCommand(TDrelvanEngine& engine, bool json, std::ostream& out, std::ostream& err) {
    try {
        engine.LoadAccounts();
        if (engine.FAccounts.empty())
            engine.LoadOldAccounts();
    } catch (const std::exception& e) {
        err << "drelvan: " << e.what() << '\n';
        return CheckExitFailed;
    }
    engine.cmCheck();
    engine.LoadHeaders();
    if (json) {
        out << FormatCheckJson(engine);
    } else {
        if (engine.FAccounts.empty())
            err << "drelvan: no accounts in " << engine.FAccountsFile << '\n';
        out << FormatCheckText(engine);
    }
    out.flush();
    return CheckExitCode(engine.FAccounts);
}

int RunCommandLine(const QStringList& arguments, std::ostream& out, std::ostream& err) {
    const QStringList args = arguments.mid(1);
    const bool check = args.contains(QStringLiteral("--check"));
    const bool json = args.contains(QStringLiteral("--json"));
    const bool known = std::all_of(args.begin(), args.end(), [](const QString& a) {
        return a == QStringLiteral("--check") || a == QStringLiteral("--json");
    });
    if (!check || !known || args.size() != 1 + int(json)) {
        err << CheckUsage() << '\n';
        return ExitUsage;
    }
    TDrelvanEngine engine;
    engine.FAccountsFile = DefaultAccountsFile();
    const std::unique_ptr<platform::IPrefStore> prefs = OpenPrefStore();
    try {
        ReadPrefs(*prefs, Settings); // the rule of news the user chose
    } catch (const std::exception& e) {
        err << "drelvan: " << e.what() << '\n';
    }
    TServerTrust trust(*prefs, OpenCertificateStore());
    engine.SetServerTrust(&trust);
    // Consulted only for accounts whose password lives there.
    const std::unique_ptr<platform::IKeyring> keyring = platform::CreateSecretServiceKeyring();
    engine.SetKeyring(keyring.get());
    return RunCheckCommand(engine, json, out, err);
}

} // namespace engine
