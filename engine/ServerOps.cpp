#include "engine/ServerOps.h"

#include "engine/Passwords.h"
#include "mail/ByteText.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <map>
#include <set>

#include <exception>

namespace engine {

namespace {

const TAccount& AccountOf(const TDrelvanEngine& engine, TMsgRef ref) {
    if (ref.AccountIndex < 0 || std::size_t(ref.AccountIndex) >= engine.FAccounts.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(ref.AccountIndex) +
                                ")");
    return engine.FAccounts[std::size_t(ref.AccountIndex)];
}

} // namespace

void QuitQuietly(pop3::TVopPOP& pop) {
    try {
        pop.Quit();
    } catch (const std::exception&) {
        // The connection is gone either way.
    }
}

namespace {

// The client's protection for the user's security choice.
pop3::TTlsMode TlsModeOf(TSecurity security) {
    switch (security) {
    case TSecurity::ImplicitTls:
        return pop3::TTlsMode::Implicit;
    case TSecurity::StartTls:
        return pop3::TTlsMode::StartTls;
    case TSecurity::None:
        return pop3::TTlsMode::None;
    case TSecurity::Auto:
        break;
    }
    return pop3::TTlsMode::Auto;
}

} // namespace

void GiveAccount(pop3::TVopPOP& pop, const TAccount& account, const TServerTrust* trust) {
    GiveAccount(pop, account, TAccountAddress(account), trust);
}

void GiveAccount(pop3::TVopPOP& pop, const TAccount& account, const TAccountAddress& address,
                 const TServerTrust* trust) {
    // Typed text is kept in windows-1250; the client sends UTF-8 and derives the old form.
    pop.UserPasswd = FilePasswordUtf8(account);
    pop.PasswordForm = pop3::TPasswordForm::Utf8;
    pop.UserId = address.UserBytes;
    pop.Host = address.HostBytes;
    pop.Port = std::to_string(address.Port);
    pop.Security = pop3::TTlsMode::Auto;
    pop.TlsSeenBefore = false;
    pop.PinnedCertificates.clear();
    if (!trust) return;
    pop.Security = TlsModeOf(trust->Security(address));
    pop.PasswordForm = trust->PasswordForm(address);
    pop.TlsSeenBefore = trust->TlsSeen(address);
    for (const QByteArray& der : trust->Pinned(address))
        pop.PinnedCertificates.push_back(der.toStdString());
}

std::string CertificateReasonText(const std::vector<platform::TCertificateProblem>& problems) {
    std::string text;
    for (const platform::TCertificateProblem problem : problems) {
        const char* reason = "certifikát nelze ověřit";
        switch (problem) {
        case platform::TCertificateProblem::SelfSigned:
            reason = "certifikát je podepsaný sám sebou";
            break;
        case platform::TCertificateProblem::Untrusted:
            reason = "vydavatel certifikátu není důvěryhodný";
            break;
        case platform::TCertificateProblem::Expired:
            reason = "platnost certifikátu vypršela";
            break;
        case platform::TCertificateProblem::NotYetValid:
            reason = "certifikát ještě neplatí";
            break;
        case platform::TCertificateProblem::NameMismatch:
            reason = "certifikát je vystaven na jiné jméno serveru";
            break;
        case platform::TCertificateProblem::Other:
            break;
        }
        if (text.find(reason) != std::string::npos) continue;
        if (!text.empty()) text += "; ";
        text += reason;
    }
    return text;
}

namespace {

// Short enough to leave room for the Czech text before a server's words.
constexpr qsizetype MaxServerWords = 120;

// The length of text cut to at most `limit` bytes, not inside a UTF-8 sequence.
std::size_t CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void RemoveControls(QString& text) {
    text.removeIf([](QChar c) { return c.unicode() < 32 || (c.unicode() >= 127 && c.unicode() < 160); });
}

} // namespace

std::string ServerWords(std::string_view bytes, std::string_view password) {
    QString words = platform::BytesToText(bytes);
    // Controls first: one put inside the echoed password would otherwise hide it from the mask.
    RemoveControls(words);
    QString secret = QString::fromUtf8(password.data(), qsizetype(password.size()));
    RemoveControls(secret);
    // A server may echo the password in other letter case.
    if (!secret.isEmpty())
        for (qsizetype at = words.indexOf(secret, 0, Qt::CaseInsensitive); at >= 0;
             at = words.indexOf(secret, at + 4, Qt::CaseInsensitive))
            words.replace(at, secret.size(), QStringLiteral("****"));
    words = words.trimmed();
    if (words.size() > MaxServerWords) words = words.left(MaxServerWords - 3) + QStringLiteral("...");
    return words.toStdString();
}

std::string SessionErrorText(const pop3::TVopPOP& pop, const std::string& certificateReason) {
    using pop3::TLoginFailure;
    std::string text;
    switch (pop.LoginFailure) {
    case TLoginFailure::None:
        return {};
    case TLoginFailure::Connection:
        // Why no server answered (refused, no answer, unknown name ...), when it is known.
        return pop.LastError.substr(0, CutLength(pop.LastError, MaxFieldText));
    case TLoginFailure::Certificate:
    {
        // The fingerprint is what the user compares, so the reasons give way to it.
        const std::string tail = ". Otisk SHA-256: " +
                                 CertificateFingerprint(QByteArray::fromStdString(pop.RefusedCertificate)).toStdString();
        text = "Certifikát serveru byl odmítnut: " +
               (certificateReason.empty() ? CertificateReasonText(pop.CertificateProblems) : certificateReason);
        if (text.size() + tail.size() > MaxFieldText)
            text = text.substr(0, CutLength(text, MaxFieldText - tail.size() - 3)) + "...";
        text += tail;
        break;
    }
    case TLoginFailure::TlsHandshake:
        text = "Šifrované spojení se serverem se nepodařilo navázat; heslo nebylo odesláno.";
        break;
    case TLoginFailure::StlsRefused:
        text = "Server odmítl šifrované spojení (STLS); heslo nebylo odesláno.";
        break;
    case TLoginFailure::StlsNotOffered:
        text = "Server nenabízí šifrované spojení (STARTTLS); heslo nebylo odesláno.";
        break;
    case TLoginFailure::TlsWithdrawn:
        text = "Server už nenabízí šifrované spojení, přestože dříve ano; heslo nebylo odesláno.";
        break;
    case TLoginFailure::UserRefused:
        text = "Server odmítl uživatelské jméno.";
        break;
    case TLoginFailure::PassRefused:
        text = "Server odmítl přihlášení.";
        break;
    }
    if (pop.LoginFailure != TLoginFailure::Certificate) {
        if (const std::string words = ServerWords(pop.LastReply, pop.UserPasswd); !words.empty())
            text += " Server: " + words;
    }
    return text.substr(0, CutLength(text, MaxFieldText));
}

std::string StatErrorText(const pop3::TVopPOP& pop) {
    // A reply means a refusal (or nonsense); none means the connection went.
    if (pop.ReplyStatus.empty()) return "Spojení se serverem se přerušilo při zjišťování počtu zpráv (STAT).";
    std::string text = pop.StatWithoutCount ? "Server v odpovědi na STAT neuvedl platný počet zpráv."
                                            : "Server nesdělil počet zpráv (STAT).";
    if (const std::string words = ServerWords(pop.LastReply, pop.UserPasswd); !words.empty())
        text += " Server: " + words;
    return text.substr(0, CutLength(text, MaxFieldText));
}

TOpenResult OpenSession(pop3::TVopPOP& pop, const TAccount& account, TServerTrust* trust, TSessionNote& note,
                        platform::IKeyring* keyring) {
    const bool clearInRun = note.ClearLoginInRun;
    note = {};
    note.ClearLoginInRun = clearInRun;
    const TAccountAddress address(account);
    // A keyring that cannot be read is no empty password: nothing is sent.
    const TLoginPassword password = LoginPassword(account, address, keyring);
    if (!password.Ok) {
        note.ErrorText = password.ErrorText;
        return TOpenResult::NoConnection;
    }
    GiveAccount(pop, account, address, trust);
    if (password.FromKeyring) pop.UserPasswd = password.Utf8;
    // Recorded the moment the server shows TLS, before any USER: a session cut short after
    // that still leaves the mark for the next one.
    struct TTlsSeenScope {
        pop3::TVopPOP& Pop;
        ~TTlsSeenScope() { Pop.OnTlsSeen = nullptr; }
    } tlsSeenScope{pop};
    if (trust) {
        pop.OnTlsSeen = [trust, &address](void*) {
            try {
                trust->RememberTls(address);
            } catch (const platform::EPrefStoreError&) {
                // Remembered next time the store can be written.
            }
        };
    }
    pop.Connect();
    TOpenResult result = TOpenResult::Opened;
    if (pop.Failed)
        result = TOpenResult::NoConnection;
    else if (!pop.Login())
        result = TOpenResult::LoginRefused;
    if (result != TOpenResult::NoConnection) note.Protection = pop.Protection;
    if (pop.LoginFailure == pop3::TLoginFailure::Certificate) {
        const auto view = TCertificateView::FromDer(QByteArray::fromStdString(pop.RefusedCertificate),
                                                    QString::fromStdString(CertificateReasonText(pop.CertificateProblems)));
        note.Fingerprint = view.Fingerprint.toStdString();
        note.Reason = view.Reason.toStdString();
        if (trust) {
            try {
                trust->RecordRefused(address, view);
            } catch (const platform::EPrefStoreError&) {
                // Not kept for the dialog; the error text still names the certificate.
            }
        }
    }
    note.ErrorText = SessionErrorText(pop);
    // PASS went out: accepted, or refused by the server.
    const bool passSent = result == TOpenResult::Opened || pop.LoginFailure == pop3::TLoginFailure::PassRefused;
    note.ClearLogin = passSent && pop.Protection == "none";
    note.ClearLoginInRun = note.ClearLoginInRun || note.ClearLogin;
    if (trust) {
        try {
            if (passSent) trust->RecordLogin(address, note.ClearLogin);
            if (result == TOpenResult::Opened) trust->RecordPasswordForm(address, pop.AcceptedPasswordForm);
        } catch (const platform::EPrefStoreError&) {
            // Remembered next time the store can be written.
        }
    }
    return result;
}

TOpenResult OpenMailbox(pop3::TVopPOP& pop, const TAccount& account, TServerTrust* trust, TSessionNote* note,
                        platform::IKeyring* keyring) {
    TSessionNote local;
    const TOpenResult result = OpenSession(pop, account, trust, note ? *note : local, keyring);
    if (result == TOpenResult::Opened) pop.GetStat();
    return result;
}

TTrialOutcome TryAccount(pop3::TVopPOP& pop, const TAccount& account, TSecurity security,
                         const TServerTrust* trust, const std::optional<std::string>& utf8Password) {
    TTrialOutcome outcome;
    GiveAccount(pop, account, trust);
    if (utf8Password) pop.UserPasswd = *utf8Password;
    pop.Security = TlsModeOf(security); // the choice on the screen, not the stored one
    const pop3::TNotifyEvent onConnect = pop.OnConnect;
    pop.OnConnect = [&outcome, onConnect](void* sender) {
        outcome.Reached = true;
        if (onConnect) onConnect(sender);
    };
    try {
        pop.Connect();
        if (!pop.Failed && pop.Login()) {
            // STAT asked directly: the count is all a trial needs.
            pop.SendText("STAT\r\n");
            pop.ReadReply();
            outcome.LoggedIn = !pop.Failed;
            if (outcome.LoggedIn) {
                const std::string& reply = pop.LastReply; // "count size"
                outcome.MsgCount = std::uint16_t(std::clamp(
                    mail::StrToIntDef(reply.substr(0, reply.find(' ')), 0), 0, 65535));
            } else {
                outcome.ErrorText = "Server odmítl přečíst stav schránky (STAT).";
                if (const std::string words = ServerWords(pop.LastReply, pop.UserPasswd); !words.empty())
                    outcome.ErrorText += " Server: " + words;
            }
        }
        if (!outcome.LoggedIn && outcome.ErrorText.empty()) outcome.ErrorText = SessionErrorText(pop);
    } catch (const std::exception& e) {
        outcome.ErrorText = e.what();
    }
    outcome.Aborted = pop.Aborted();
    outcome.Failure = pop.LoginFailure;
    outcome.Protection = outcome.Reached ? pop.Protection : std::string();
    if (pop.LoginFailure == pop3::TLoginFailure::Certificate)
        outcome.Refused = TCertificateView::FromDer(
            QByteArray::fromStdString(pop.RefusedCertificate),
            QString::fromStdString(CertificateReasonText(pop.CertificateProblems)));
    QuitQuietly(pop);
    pop.OnConnect = onConnect;
    return outcome;
}

bool IdsRepeat(const std::map<std::uint16_t, std::string>& ids) {
    std::set<std::string_view> seen;
    for (const auto& [n, id] : ids)
        if (!seen.insert(id).second) return true;
    return false;
}

namespace {

// UIDL n asked directly: a refusal ("no such message") must not close the connection that
// the other marked messages still need. Empty when refused or out of form.
std::string IdAt(pop3::TVopPOP& pop, std::uint16_t n) {
    pop.SendText("UIDL " + std::to_string(n) + "\r\n");
    if (pop.ReadReply().empty()) throw pop3::EVopPOPError("Spojení se serverem se přerušilo.");
    if (pop.Failed || pop.ReplyStatus != "+OK") return {};
    const std::string& reply = pop.LastReply; // "n id"
    const std::size_t space = reply.find(' ');
    if (space == std::string::npos || mail::StrToIntDef(reply.substr(0, space), 0) != n) return {};
    return mail::Trim(std::string_view(reply).substr(space + 1));
}

} // namespace

namespace {

std::uint16_t LocateMessage(pop3::TVopPOP& pop, const TMsgHeader& header, TMailboxIds& ids) {
    // A server may give an id again (a mailbox made anew, ids that are message numbers): the
    // size and the header block must be the ones the row was built from.
    const auto proven = [&](std::uint16_t n) {
        return pop.ListSize(n) == header.Size && pop.HeaderDigest(n) == header.HeaderDigest;
    };
    const auto loaded = std::uint16_t(header.MsgIndex + 1);
    if (header.UID.empty()) return proven(loaded) ? loaded : 0;
    if (IdAt(pop, loaded) == header.UID) return proven(loaded) ? loaded : 0;
    // Another client deleted or added messages: the id tells where the message went.
    if (!ids.Asked) {
        ids.Asked = true;
        if (!pop.ListUIDLs(ids.Ids) || IdsRepeat(ids.Ids)) ids.Ids.clear();
    }
    for (const auto& [n, id] : ids.Ids)
        if (id == header.UID) return n != loaded && proven(n) ? n : 0;
    return 0;
}

} // namespace

std::uint16_t FindMessage(pop3::TVopPOP& pop, const TMsgHeader& header, TMailboxIds& ids) {
    if (!pop.Connected || header.MsgIndex < 0 || header.MsgIndex >= 65535 || header.HeaderDigest.empty())
        return 0;
    const std::uint16_t n = LocateMessage(pop, header, ids);
    // An answer cut off by a closing server proves nothing of the message: it is no "gone".
    if (!pop.Connected || pop.ReplyStatus.empty()) throw pop3::EVopPOPError("Spojení se serverem se přerušilo.");
    return n;
}

namespace {

// Why the mailbox could not be opened, for a window.
std::string OpenProblem(const pop3::TVopPOP& pop, TOpenResult result, const TSessionNote& note) {
    if (!note.ErrorText.empty()) return note.ErrorText;
    if (result == TOpenResult::NoConnection)
        return pop.LastError.empty() ? "Server není dostupný." : pop.LastError;
    return "Server odmítl přihlášení. Server: " + ServerWords(pop.LastReply, pop.UserPasswd);
}

// Why RETR brought no message.
std::string RetrieveProblem(const pop3::TVopPOP& pop) {
    if (pop.ReplyTooLarge()) {
        constexpr std::int64_t MiB = 1024 * 1024;
        return "Zpráva je větší, než program dokáže přijmout (" +
               std::to_string(std::max<std::int64_t>(1, (pop.ReplyBytesBound() + MiB / 2) / MiB)) + " MiB).";
    }
    if (pop.ReplyStatus != "-ERR") return "Spojení se serverem se přerušilo během přenosu zprávy.";
    std::string text = "Server zprávu nevydal (RETR).";
    if (const std::string words = ServerWords(pop.LastReply, pop.UserPasswd); !words.empty())
        text += " Server: " + words;
    return text;
}

// Where the row's message is now; 0 when it is gone or cannot be proven.
std::uint16_t FindRow(TDrelvanEngine& engine, TMsgRef ref, TMailboxIds& ids) {
    const TMsgHeader* header = engine.FindMsgHeader(ref.AccountIndex, ref.MsgIndex);
    return header ? FindMessage(engine.POP(), *header, ids) : 0;
}

} // namespace

TFetchResult FetchMessage(TDrelvanEngine& engine, TMsgRef ref, mail::TVopMsg& msg, std::string* problem) {
    const TAccount& account = AccountOf(engine, ref);
    pop3::TVopPOP& pop = engine.POP();
    pop.ClearStop();
    const TSessionLimit limit(pop, pop3::kServerWorkSessionLimit);
    TFetchResult result = TFetchResult::NotOpened;
    std::string reason;
    try {
        TSessionNote note;
        const TOpenResult opened = OpenMailbox(pop, account, engine.ServerTrust(), &note, engine.Keyring());
        if (opened != TOpenResult::Opened) {
            reason = OpenProblem(pop, opened, note);
        } else if (pop.StatFailed) {
            result = TFetchResult::Failed;
            reason = StatErrorText(pop);
        } else {
            TMailboxIds ids;
            const std::uint16_t n = FindRow(engine, ref, ids);
            if (n == 0) {
                result = TFetchResult::Changed;
            } else if (pop.RetrieveMessage(n, msg)) {
                result = TFetchResult::Fetched;
            } else {
                result = TFetchResult::Failed;
                reason = RetrieveProblem(pop);
            }
        }
        QuitQuietly(pop);
    } catch (const pop3::EVopPOPError& e) {
        QuitQuietly(pop);
        result = TFetchResult::Failed;
        reason = e.what();
    } catch (...) {
        // A message that cannot be parsed is the caller's to report.
        QuitQuietly(pop);
        if (!pop.Stopped()) throw;
    }
    if (pop.Stopped()) {
        result = TFetchResult::Failed;
        reason = pop3::StoppedText;
    }
    if (problem) *problem = reason;
    return result;
}

TDeleteOutcome DeleteMessage(TDrelvanEngine& engine, TMsgRef ref) {
    TDeleteOutcome outcome;
    pop3::TVopPOP& pop = engine.POP();
    pop.ClearStop();
    const TSessionLimit limit(pop, pop3::kServerWorkSessionLimit);
    try {
        TSessionNote note;
        const TOpenResult opened = OpenMailbox(pop, AccountOf(engine, ref), engine.ServerTrust(), &note, engine.Keyring());
        if (opened != TOpenResult::Opened) {
            outcome.Problem = OpenProblem(pop, opened, note);
        } else if (pop.StatFailed) {
            outcome.Problem = StatErrorText(pop);
        } else {
            TMailboxIds ids;
            const std::uint16_t n = FindRow(engine, ref, ids);
            outcome.Changed = n == 0;
            if (!outcome.Changed) {
                pop.DeleteMsg(n);
                if (pop.Failed) outcome.Problem = ServerWords(pop.LastReply, pop.UserPasswd);
            }
        }
        // QUIT makes the deletion take effect; only the server's answer says it did.
        if (outcome.Problem.empty() && !outcome.Changed && pop.Connected) {
            if (!pop.QuitConfirmed())
                outcome.Problem = pop.LastReply.empty() ? "Server nepotvrdil smazání zprávy."
                                                        : ServerWords(pop.LastReply, pop.UserPasswd);
        } else {
            QuitQuietly(pop);
        }
    } catch (const std::exception& e) {
        QuitQuietly(pop);
        outcome.Problem = e.what();
    }
    outcome.Stopped = pop.Stopped();
    if (outcome.Stopped) outcome.Problem = pop3::StoppedText;
    outcome.Deleted = !outcome.Changed && outcome.Problem.empty() && !pop.Failed;
    return outcome;
}

TDeleteMarkedOutcome DeleteMarked(TDrelvanEngine& engine, const std::vector<TMsgRef>& marked) {
    TDeleteMarkedOutcome outcome;
    pop3::TVopPOP& pop = engine.POP();
    pop.ClearStop();
    const TSessionLimit limit(pop, pop3::kServerWorkSessionLimit);
    std::vector<TMsgRef> given; // DELE accepted on the open connection, final only after QUIT
    std::set<std::uint16_t> givenNumbers;
    TMailboxIds ids; // of the open connection
    const auto notDeleted = [&outcome](TMsgRef ref, std::string reason) {
        outcome.NotDeleted.push_back({ref, std::move(reason)});
    };
    const auto lose = [&](const std::string& reason) {
        for (const TMsgRef& ref : given) notDeleted(ref, reason);
        given.clear();
    };
    // QUIT makes the account's deletions take effect; unconfirmed, they are reported lost.
    const auto finish = [&] {
        givenNumbers.clear();
        ids = {};
        if (!pop.Connected) {
            // No QUIT can follow: what was given on the connection is not deleted.
            lose("Spojení se serverem se přerušilo.");
            return;
        }
        if (given.empty()) {
            QuitQuietly(pop);
            return;
        }
        try {
            if (!pop.QuitConfirmed()) lose(ServerWords(pop.LastReply, pop.UserPasswd));
        } catch (const std::exception& e) {
            QuitQuietly(pop);
            lose(e.what());
        }
        given.clear();
    };

    bool reconnect = true;
    std::int32_t account = -1;
    for (const TMsgRef& ref : marked) {
        if (pop.Stopped()) {
            // Nothing more goes to any server; what was given on the open connection is lost
            // with it, since no QUIT follows.
            lose(pop3::StoppedText);
            notDeleted(ref, pop3::StoppedText);
            continue;
        }
        if (ref.AccountIndex != account) {
            finish();
            account = ref.AccountIndex;
            reconnect = true;
        }
        if (ref.AccountIndex < 0 || std::size_t(ref.AccountIndex) >= engine.FAccounts.size())
            continue;
        try {
            if (reconnect) {
                finish(); // a connection left open by a failed opening
                TSessionNote note;
                const TOpenResult opened =
                    OpenMailbox(pop, engine.FAccounts[std::size_t(ref.AccountIndex)], engine.ServerTrust(), &note, engine.Keyring());
                if (opened != TOpenResult::Opened)
                    notDeleted(ref, OpenProblem(pop, opened, note));
                else if (pop.StatFailed)
                    notDeleted(ref, StatErrorText(pop));
                else
                    reconnect = false;
            }
            if (reconnect) continue;
            if (!pop.Connected) throw pop3::EVopPOPError("Spojení se serverem se přerušilo.");
            const TMsgHeader* header = engine.FindMsgHeader(ref.AccountIndex, ref.MsgIndex);
            if (header != nullptr && header->HeaderDigest.empty()) {
                notDeleted(ref, "Zprávu nelze na serveru ověřit: server při načtení nevydal její hlavičku.");
                continue;
            }
            const std::uint16_t n = header ? FindMessage(pop, *header, ids) : 0;
            if (n == 0 || givenNumbers.contains(n)) {
                outcome.Changed = true;
                outcome.Gone.push_back(ref);
                continue;
            }
            // DELE asked directly: the client's own DELE closes the connection on a refusal,
            // which would drop the deletions already given.
            pop.SendText("DELE " + std::to_string(n) + "\r\n");
            pop.ReadReply();
            if (pop.Failed && pop.ReplyStatus != "-ERR")
                throw pop3::EVopPOPError("Spojení se serverem se přerušilo.");
            if (pop.Failed) {
                notDeleted(ref, ServerWords(pop.LastReply, pop.UserPasswd));
            } else {
                given.push_back(ref);
                givenNumbers.insert(n);
            }
        } catch (const std::exception& e) {
            // A broken connection drops its deletions; the next marked message retries.
            QuitQuietly(pop);
            const std::string reason = pop.Stopped() ? pop3::StoppedText : e.what();
            lose(reason);
            notDeleted(ref, reason);
            reconnect = true;
        }
    }
    if (pop.Stopped()) lose(pop3::StoppedText);
    finish();
    outcome.Stopped = pop.Stopped();
    return outcome;
}

} // namespace engine
