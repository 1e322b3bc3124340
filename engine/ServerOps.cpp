#include "engine/ServerOps.h"

#include "mail/ByteText.h"

#include <exception>

namespace engine {

namespace {

std::uint16_t MsgNumber(TMsgRef ref) {
    return std::uint16_t(std::uint16_t(ref.MsgIndex) + 1);
}

const TAccount& AccountOf(const TDrelvanEngine& engine, TMsgRef ref) {
    if (ref.AccountIndex < 0 || std::size_t(ref.AccountIndex) >= engine.FAccounts.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(ref.AccountIndex) +
                                ")");
    return engine.FAccounts[std::size_t(ref.AccountIndex)];
}

// POP3 numbers hold for one connection only: another client may have deleted messages since
// the header list was loaded, and the same number may now name another message. Without a
// known header there is nothing to compare; a lost connection is reported by the command that
// follows.
bool IsStillSameMessage(TDrelvanEngine& engine, TMsgRef ref) {
    const TMsgHeader* header = engine.FindMsgHeader(ref.AccountIndex, ref.MsgIndex);
    if (header == nullptr || !engine.POP().Connected) return true;
    return engine.IsSameMessage(*header);
}

} // namespace

void QuitQuietly(pop3::TVopPOP& pop) {
    try {
        pop.Quit();
    } catch (const std::exception&) {
        // The connection is gone either way.
    }
}

void GiveAccount(pop3::TVopPOP& pop, const TAccount& account) {
    pop.UserPasswd = mail::Trim(FieldText(account.Password));
    pop.UserId = mail::Trim(FieldText(account.UserName));
    pop.Host = mail::Trim(FieldText(account.Server));
    // A port of 0 cannot be contacted; the accounts file reads it as 110 too.
    pop.Port = std::to_string(account.Port == 0 ? 110 : account.Port);
}

TOpenResult OpenMailbox(pop3::TVopPOP& pop, const TAccount& account) {
    GiveAccount(pop, account);
    pop.Connect();
    if (pop.Failed) return TOpenResult::NoConnection;
    if (!pop.Login()) return TOpenResult::LoginRefused;
    pop.GetStat();
    return TOpenResult::Opened;
}

TFetchResult FetchMessage(TDrelvanEngine& engine, TMsgRef ref, mail::TVopMsg& msg) {
    const TAccount& account = AccountOf(engine, ref);
    pop3::TVopPOP& pop = engine.POP();
    TFetchResult result = TFetchResult::NotOpened;
    try {
        if (OpenMailbox(pop, account) == TOpenResult::Opened) {
            result = IsStillSameMessage(engine, ref) ? TFetchResult::Fetched : TFetchResult::Changed;
            if (result == TFetchResult::Fetched) pop.RetrieveMessage(MsgNumber(ref), msg);
        }
        pop.Quit();
    } catch (...) {
        QuitQuietly(pop);
        throw;
    }
    return result;
}

TDeleteOutcome DeleteMessage(TDrelvanEngine& engine, TMsgRef ref) {
    TDeleteOutcome outcome;
    pop3::TVopPOP& pop = engine.POP();
    try {
        switch (OpenMailbox(pop, AccountOf(engine, ref))) {
        case TOpenResult::NoConnection:
            outcome.Problem = "Server není dostupný.";
            break;
        case TOpenResult::LoginRefused:
            outcome.Problem = pop.LastReply;
            break;
        case TOpenResult::Opened:
            outcome.Changed = !IsStillSameMessage(engine, ref);
            if (!outcome.Changed) {
                pop.DeleteMsg(MsgNumber(ref));
                if (pop.Failed) outcome.Problem = pop.LastReply;
            }
            break;
        }
        // QUIT makes the deletion take effect.
        pop.Quit();
    } catch (const std::exception& e) {
        QuitQuietly(pop);
        outcome.Problem = e.what();
    }
    outcome.Deleted = !outcome.Changed && outcome.Problem.empty() && !pop.Failed;
    return outcome;
}

TDeleteMarkedOutcome DeleteMarked(TDrelvanEngine& engine, const std::vector<TMsgRef>& marked) {
    TDeleteMarkedOutcome outcome;
    pop3::TVopPOP& pop = engine.POP();
    std::vector<TMsgRef> given; // DELE accepted on the open connection, final only after QUIT
    const auto notDeleted = [&outcome](TMsgRef ref, std::string reason) {
        outcome.NotDeleted.push_back({ref, std::move(reason)});
    };
    const auto lose = [&](const std::string& reason) {
        for (const TMsgRef& ref : given) notDeleted(ref, reason);
        given.clear();
    };
    // QUIT makes the account's deletions take effect; unconfirmed, they are reported lost.
    const auto finish = [&] {
        if (!pop.Connected) return;
        if (given.empty()) {
            QuitQuietly(pop);
            return;
        }
        try {
            if (!pop.QuitConfirmed()) lose(pop.LastReply);
        } catch (const std::exception& e) {
            QuitQuietly(pop);
            lose(e.what());
        }
        given.clear();
    };

    bool reconnect = true;
    std::int32_t account = -1;
    for (const TMsgRef& ref : marked) {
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
                switch (OpenMailbox(pop, engine.FAccounts[std::size_t(ref.AccountIndex)])) {
                case TOpenResult::Opened:
                    reconnect = false;
                    break;
                case TOpenResult::NoConnection:
                    notDeleted(ref, "Server není dostupný.");
                    break;
                case TOpenResult::LoginRefused:
                    notDeleted(ref, pop.LastReply);
                    break;
                }
            }
            if (reconnect) continue;
            if (!pop.Connected) {
                notDeleted(ref, "Not connected.");
                continue;
            }
            const TMsgHeader* header = engine.FindMsgHeader(ref.AccountIndex, ref.MsgIndex);
            if (header == nullptr || !engine.IsSameMessage(*header)) {
                outcome.Changed = true;
                continue;
            }
            // DELE asked directly: the client's own DELE closes the connection on a refusal,
            // which would drop the deletions already given.
            pop.SendText("DELE " + std::to_string(MsgNumber(ref)) + "\r\n");
            pop.ReadReply();
            if (pop.Failed && pop.ReplyStatus != "-ERR")
                throw pop3::EVopPOPError("Connection closed by the server.");
            if (pop.Failed)
                notDeleted(ref, pop.LastReply);
            else
                given.push_back(ref);
        } catch (const std::exception& e) {
            // A broken connection drops its deletions; the next marked message retries.
            QuitQuietly(pop);
            lose(e.what());
            notDeleted(ref, e.what());
            reconnect = true;
        }
    }
    finish();
    return outcome;
}

} // namespace engine
