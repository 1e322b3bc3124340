#include "engine/Engine.h"

#include "engine/BlockedWords.h"
#include "engine/Passwords.h"
#include "engine/ServerOps.h"
#include "engine/Settings.h"
#include "mail/ByteText.h"
#include "platform/BootClock.h"
#include "platform/TextCodec.h"

#include <QDate>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace engine {

namespace {

const QDate DayZero(1899, 12, 30);
constexpr double MsecsPerDay = 86400000.0;

void SetErrorText(TAccount& account, std::string_view text) {
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    SetFieldText(account.ErrorText, text.substr(0, MaxFieldText));
}

// The mailbox an account names: a change of server, port or user makes it another one.
std::string CacheKey(const TAccount& account) {
    return ServerKey(account).toStdString() + '\n' + mail::Trim(FieldText(account.UserName));
}

} // namespace

std::string MailboxKey(const TAccount& account) {
    return CacheKey(account);
}

double DateTimeToDays(const QDateTime& local) {
    const QDateTime t = local.toLocalTime();
    return double(DayZero.daysTo(t.date())) + t.time().msecsSinceStartOfDay() / MsecsPerDay;
}

QDateTime DaysToDateTime(double days) {
    const double whole = std::floor(days);
    const auto msecs = std::llround((days - whole) * MsecsPerDay);
    return QDateTime(DayZero.addDays(qint64(whole)), QTime(0, 0)).addMSecs(msecs);
}

bool IsDue(const TAccount& account, std::uint64_t previous, std::uint64_t ticks) {
    if (!account.Active)
        return false;
    if (ticks == 0)
        return true;
    if (account.Interval == 0 || previous >= ticks)
        return false; // no schedule of its own: only checks by hand or at start-up
    const std::uint64_t period = std::uint64_t(account.Interval) * 60000u;
    return ticks / period != previous / period;
}

bool IntervalHasPassed(const TAccount& account, std::int64_t sinceLast) {
    return account.Active && account.Interval != 0 &&
           sinceLast >= std::int64_t(account.Interval) * 60000;
}

std::uint64_t ScheduleInterval(const TAccounts& accounts) {
    std::uint64_t smallest = 0;
    for (const TAccount& a : accounts) {
        if (!a.Active || a.Interval == 0)
            continue;
        const std::uint64_t v = std::uint64_t(a.Interval) * 60000u;
        if (smallest == 0 || v < smallest)
            smallest = v;
    }
    return smallest;
}

// Marks the engine busy for one pass or header load; a check asked for meanwhile runs after.
class TDrelvanEngine::TBusyScope {
public:
    explicit TBusyScope(TDrelvanEngine& engine) : FEngine(engine) { FEngine.FBusy = true; }
    ~TBusyScope() {
        FEngine.FBusy = false;
        if (FEngine.FReadyToSleep) std::exchange(FEngine.FReadyToSleep, nullptr)();
        FEngine.RunPendingCheckLater();
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TDrelvanEngine& FEngine;
};

TDrelvanEngine::TDrelvanEngine(std::unique_ptr<pop3::TVopPOP> pop)
    : FPOP(pop ? std::move(pop) : std::make_unique<pop3::TVopPOP>()),
      FClock([] { return QDateTime::currentDateTime(); }), FBootClock(platform::BootClockMs),
      FScheduleStart(FBootClock()) {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { TimerStep(); });
    FPendingTimer.setSingleShot(true);
    QObject::connect(&FPendingTimer, &QTimer::timeout, [this] {
        if (FPendingCheck) {
            FPendingCheck = false;
            cmCheck();
        } else if (FPendingCatchUp) {
            CatchUp();
        }
    });
    FWakeTimer.setSingleShot(true);
    QObject::connect(&FWakeTimer, &QTimer::timeout, [this] { WakeCheck(); });
}

void TDrelvanEngine::SetBootClock(std::function<std::int64_t()> clock) {
    FBootClock = std::move(clock);
    FScheduleStart = FBootClock();
    FSchedule.clear();
}

TDrelvanEngine::~TDrelvanEngine() = default;

void TDrelvanEngine::StartEngine() {
    FTicks = 0;
    FPreviousTicks = 0;
    if (FAccountsFile.empty())
        FAccountsFile = DefaultAccountsFile();
    SetTrayState(tsIdle, 0);
    FAccounts.clear();
    FMsgHeaders.clear();
    FAccountsUnread = false;
    try {
        LoadAccounts();
        if (FAccounts.empty())
            LoadOldAccounts();
        FAccountsUnread = HasUnreadTail(FAccountsFile);
    } catch (...) {
        FAccountsUnread = true;
        throw;
    }
    UpdateTimer();
    FWasError = false;
}

void TDrelvanEngine::LoadAccounts() {
    engine::LoadAccounts(FAccountsFile, FAccounts);
}

void TDrelvanEngine::LoadOldAccounts() {
    engine::LoadOldAccounts(FAccountsFile, FAccounts);
}

void TDrelvanEngine::SaveAccounts() {
    // Accounts that were never read must not vanish with the first change: keep them aside.
    if (FAccountsUnread) {
        FAccountsBackup = BackUpAccountsFile(FAccountsFile);
        FAccountsUnread = false;
    }
    engine::SaveAccounts(FAccountsFile, FAccounts);
}

bool TDrelvanEngine::ChangeAccounts(const std::function<void(TAccounts&)>& change) {
    if (FBusy)
        return false;
    change(FAccounts);
    SaveAccounts();
    return true;
}

bool TDrelvanEngine::DeleteAccount(std::size_t index, QString* keyringProblem) {
    std::optional<TAccount> deleted;
    const bool changed = ChangeAccounts([index, &deleted](TAccounts& accounts) {
        if (index < accounts.size()) deleted = accounts[index];
        engine::DeleteAccount(accounts, index);
    });
    if (changed && deleted && FKeyring != nullptr) {
        const QString problem = ForgetKeyringPassword(*FKeyring, *deleted, FAccounts);
        if (keyringProblem != nullptr) *keyringProblem = problem;
    }
    return changed;
}

void TDrelvanEngine::TimerTimer() {
    if (FBusy || FSuspendDepth > 0 || FAsleep)
        return; // the timer is recomputed when the running work ends
    FPreviousTicks = FTicks;
    FTicks += FTimerInterval;
    if (!FOnline) {
        // Nothing to reach: what is due now is checked as soon as the network returns.
        for (const TAccount& a : FAccounts)
            if (DueNow(a) != TDue::No) ScheduleOf(a).Owed = true;
        return;
    }
    RunCheck();
}

void TDrelvanEngine::cmCheck() {
    if (FBusy || FSuspendDepth > 0 || FAsleep || !FOnline) {
        FPendingCheck = true;
        return;
    }
    FPendingCheck = false;
    FTicks = 0;
    FPreviousTicks = 0;
    RunCheck();
}

void TDrelvanEngine::StopWork() {
    if (FBusy) FPOP->Stop();
}

void TDrelvanEngine::RunCheck() {
    if (FBusy)
        return;
    CheckMailboxes();
    // A pass the user stopped (to quit) has nothing to tell.
    if (FPOP->Stopped())
        return;
    ReactToPass();
    FWasError = FTrayState == tsError;
}

void TDrelvanEngine::CheckMailboxes() {
    if (FBusy)
        return;
    TBusyScope busy(*this);
    SetTrayState(tsChecking, 0);
    FMsgHeaders.clear();
    SuspendTray();
    struct TResume {
        TDrelvanEngine& Engine;
        ~TResume() { Engine.ResumeTray(); }
    } resume{*this};

    pop3::TVopPOP& pop = *FPOP;
    pop.ClearStop();
    FSleptDuringPass = false;
    FPassNews = {};
    LoadSeenIds();
    int sum = 0;
    for (std::size_t index = 0; index < FAccounts.size(); ++index) {
        TAccount& a = FAccounts[index];
        a.BlockedCount = 0;
        a.Error = false;
        a.Checked = false;
        // Going to sleep or offline ends the pass: the rest wait for the wake or the network.
        const TDue due = FSleptDuringPass || !FOnline || pop.Stopped() ? TDue::No : DueNow(a);
        if (due == TDue::No) {
            if (a.Status != asNewMail && a.Status != asError)
                a.Status = asNone;
            continue;
        }
        const std::uint8_t statusBefore = a.Status;
        const std::string errorBefore = FieldText(a.ErrorText);
        const TScheduleEntry scheduleBefore = ScheduleOf(a);
        a.Checked = true;
        a.LastCheck = Now();
        NoteAttempt(a, due);
        a.Status = asChecking;
        SetErrorText(a, "");
        struct TCutShort {
            TDrelvanEngine& Engine;
            TAccount& A;
            const std::uint8_t& Status;
            const std::string& Error;
            const TScheduleEntry& Schedule;
            // A session cut by the sleep or by the network's loss says nothing about the
            // account: its earlier outcome stays, and it is owed a check.
            ~TCutShort() {
                if (A.Status != asError || (!Engine.FSleptDuringPass && Engine.FOnline && !Engine.FPOP->Stopped()))
                    return;
                A.Status = Status;
                A.Error = false;
                A.Checked = false;
                SetErrorText(A, Error);
                TScheduleEntry& entry = Engine.ScheduleOf(A);
                entry = Schedule;
                entry.Owed = true;
            }
        } cutShort{*this, a, statusBefore, errorBefore, scheduleBefore};
        try {
            TSessionNote& note = NoteFor(a);
            const TSessionLimit limit(pop, pop3::kCheckSessionLimit);
            const TOpenResult opened = OpenSession(pop, a, FServerTrust, note, FKeyring);
            if (opened == TOpenResult::NoConnection) {
                SetErrorText(a, note.ErrorText.empty() ? pop.LastError : note.ErrorText);
                a.Error = true;
                a.Status = asError;
            } else if (opened == TOpenResult::Opened) {
                sum += TakeNews(index, a);
                note.MoreMessages = pop.MsgCountCut;
            } else {
                SetErrorText(a, note.ErrorText);
                a.Error = true;
                a.Status = asError;
            }
            pop.Quit();
        } catch (const std::exception& e) {
            a.Error = true;
            a.Status = asError;
            SetErrorText(a, e.what());
            QuitQuietly(pop);
        }
    }

    FPassNews.New = sum;
    // A stopped pass announces nothing: what it found stays news for the next start.
    if (!pop.Stopped()) SaveSeenIds();
    // Only what this pass learned is told: an account left unchecked (inactive, not due) keeps
    // its outcome for the status window but announces nothing again.
    for (const TAccount& a : FAccounts) {
        if (!a.Checked)
            continue;
        if (a.Status == asNewMail) {
            SetTrayState(tsNewMail, sum);
            break;
        }
        if (a.Status == asError) {
            // Offline is no trouble: the accounts in error are tried again when it returns.
            SetTrayState(FOnline ? tsError : tsIdle, 0);
            break;
        }
    }
    if (FTrayState != tsNewMail && FTrayState != tsError)
        SetTrayState(tsIdle, 0);
}

int TDrelvanEngine::TakeStat(TAccount& a) {
    const pop3::TVopPOP& pop = *FPOP;
    if (pop.StatFailed) {
        // The count is unknown, which is no empty mailbox.
        SetErrorText(a, StatErrorText(pop));
        a.Error = true;
        a.Status = asError;
        return 0;
    }
    const std::uint16_t n = pop.MsgCount;
    if (n == 0)
        a.MsgCount = 0;
    if (n > 0 && n != a.MsgCount) {
        a.MsgCount = n;
        a.Status = asNewMail;
        return n;
    }
    if (a.Status != asNewMail && a.Status != asError)
        a.Status = asNone;
    return 0;
}

int TDrelvanEngine::TakeNews(std::size_t index, TAccount& a) {
    pop3::TVopPOP& pop = *FPOP;
    TMailboxNews& news = FNews[CacheKey(a)];
    if (Settings.ReportCountChanges) {
        // Ids remembered now would be stale when exact news is chosen again: it starts anew.
        FSeenIds.Forget(CacheKey(a));
        pop.GetStat();
        const int changed = TakeStat(a);
        if (changed > 0 || (!pop.StatFailed && pop.MsgCount == 0))
            news.UnseenByCount = changed;
        return changed;
    }
    // Where the server pipelines, UIDL and LIST go out with STAT: one exchange.
    pop.GetStat(true);
    if (pop.StatFailed)
        return TakeStat(a);
    pop3::TMailboxListing listing;
    try {
        pop.ListMailbox(true, listing);
    } catch (const pop3::EVopPOPError&) {
        if (!pop.MsgCountCut) throw;
        // More messages than a listing may hold (the connection is closed at its bound): the
        // count held at its top is all there is, and it tells of no news.
        news.UnseenIds.clear();
        news.UnseenByCount = 0;
        a.MsgCount = pop.MsgCount;
        a.Status = asNone;
        return 0;
    }
    // Ids that stand for more than one message tell no message apart.
    news.NoUidl = !listing.IdsListed || IdsRepeat(listing.Ids);
    if (news.NoUidl) {
        // Nothing to tell messages apart by: a changed count is the only sign of news.
        news.UnseenIds.clear();
        const int changed = TakeStat(a);
        if (changed > 0 || pop.MsgCount == 0)
            news.UnseenByCount = changed;
        return changed;
    }
    news.UnseenByCount = 0;
    std::vector<std::string> ids;
    ids.reserve(listing.Ids.size());
    for (const auto& [n, id] : listing.Ids)
        ids.push_back(id);
    a.MsgCount = pop.MsgCount;
    const std::string key = CacheKey(a);
    TIdComparison found = FSeenIds.Compare(key, ids);
    // What the user has not looked at yet, as far as the server still holds it.
    std::vector<std::string> listed = ids;
    std::sort(listed.begin(), listed.end());
    std::erase_if(news.UnseenIds, [&](const std::string& id) {
        return !std::binary_search(listed.begin(), listed.end(), id);
    });
    FSeenIds.Remember(key, std::move(ids));
    if (found.FirstSight) {
        FPassNews.Waiting += int(pop.MsgCount);
        a.Status = asNone;
        return 0;
    }
    if (found.New.empty()) {
        a.Status = asNone;
        return 0;
    }
    news.UnseenIds.insert(news.UnseenIds.end(), found.New.begin(), found.New.end());
    a.Status = asNewMail;
    const int count = int(found.New.size());
    FetchNewHeaders(index, listing, std::move(found.New));
    return count;
}

void TDrelvanEngine::FetchNewHeaders(std::size_t index, const pop3::TMailboxListing& listing,
                                     std::vector<std::string> fresh) {
    if (Settings.NoticeCountOnly || FPassNews.Messages.size() >= MaxNewHeaders)
        return;
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::uint16_t> numbers;
    for (const auto& [n, id] : listing.Ids)
        if (FPassNews.Messages.size() + numbers.size() < MaxNewHeaders &&
            std::binary_search(fresh.begin(), fresh.end(), id))
            numbers.push_back(n);
    try {
        FPOP->RetrieveHeaders(numbers, listing.Sizes, [&](pop3::THeaderBlock& block) {
            if (block.Taken)
                FPassNews.Messages.push_back({index, block.Msg->FromText, block.Msg->SubjectText});
            return true;
        });
    } catch (const std::exception&) {
        // The news stands without names; the connection is closed already.
    }
}

void TDrelvanEngine::LoadSeenIds() {
    if (FAccountsFile.empty())
        return; // nowhere to keep it: this process's memory only
    const QFileInfo file(QString::fromStdString(SeenIdsFile(FAccountsFile)));
    const QDateTime stamp = file.exists() ? file.lastModified() : QDateTime();
    if (FSeenIdsRead && stamp == FSeenIdsStamp)
        return;
    FSeenIds.Load(SeenIdsFile(FAccountsFile));
    FSeenIdsRead = true;
    FSeenIdsStamp = stamp;
}

void TDrelvanEngine::SaveSeenIds() {
    std::vector<std::string> keys;
    for (const TAccount& a : FAccounts)
        keys.push_back(CacheKey(a));
    FSeenIds.KeepOnly(keys);
    if (FAccountsFile.empty() || !FSeenIds.Changed())
        return;
    // A memory that cannot be written costs only a notice of old mail after a restart.
    const std::string path = SeenIdsFile(FAccountsFile);
    if (FSeenIds.Save(path))
        FSeenIdsStamp = QFileInfo(QString::fromStdString(path)).lastModified();
}

const TMailboxNews* TDrelvanEngine::NewsOf(const TAccount& account) const {
    const auto found = FNews.find(CacheKey(account));
    return found == FNews.end() ? nullptr : &found->second;
}

void TDrelvanEngine::MarkNewsSeen() {
    for (auto& [key, news] : FNews) {
        news.UnseenIds.clear();
        news.UnseenByCount = 0;
    }
}

TDrelvanEngine::TDue TDrelvanEngine::DueNow(const TAccount& a) const {
    if (!a.Active)
        return TDue::No;
    if (FTicks == 0 && !FCatchUp)
        return TDue::OnGrid; // by hand or at start: every active account
    if (a.Interval == 0)
        return TDue::No;
    const auto found = FSchedule.find(CacheKey(a));
    const TScheduleEntry* entry = found == FSchedule.end() ? nullptr : &found->second;
    const std::int64_t since = FBootClock() - (entry ? entry->LastAttempt : FScheduleStart);
    const std::int64_t period = std::int64_t(a.Interval) * 60000;
    // The timer's multiples do not repeat within half an interval a check made off them.
    const bool grid = !FCatchUp && IsDue(a, FPreviousTicks, FTicks) &&
                      !(entry && entry->OffGrid && since * 2 < period);
    if (grid)
        return TDue::OnGrid;
    if (IntervalHasPassed(a, since) || (entry && entry->Owed) || (FCatchUp && a.Status == asError))
        return TDue::OffGrid;
    return TDue::No;
}

void TDrelvanEngine::NoteAttempt(const TAccount& account, TDue due) {
    ScheduleOf(account) = {FBootClock(), due == TDue::OffGrid, false};
}

TDrelvanEngine::TScheduleEntry& TDrelvanEngine::ScheduleOf(const TAccount& account) {
    return FSchedule.try_emplace(CacheKey(account), TScheduleEntry{FScheduleStart}).first->second;
}

void TDrelvanEngine::SetOnline(bool online) {
    if (online == FOnline)
        return;
    FOnline = online;
    if (!online) {
        // Waiting for the network is no trouble; the accounts in error are tried on return.
        if (FTrayState == tsError || FTrayState == tsIdle) {
            SetTrayState(tsIdle, 0);
            if (!FBusy && FSuspendDepth == 0)
                UpdateTimer();
        }
        return;
    }
    if (FAsleep)
        return;
    if (FWakeCheckOwed) {
        WakeCheck();
        return;
    }
    if (FTrayState == tsIdle)
        SetTrayState(tsIdle, 0); // the tooltip no longer waits for the network
    FPendingCatchUp = true;
    RunPendingCheckLater();
}

void TDrelvanEngine::CatchUp() {
    FPendingCatchUp = false;
    if (FBusy || FSuspendDepth > 0 || FAsleep || !FOnline) {
        FPendingCatchUp = true;
        return;
    }
    FCatchUp = true;
    struct TEnd {
        bool& Flag;
        ~TEnd() { Flag = false; }
    } end{FCatchUp};
    // Nothing due: no pass, which would only repeat an earlier outcome's notice.
    if (std::any_of(FAccounts.begin(), FAccounts.end(),
                    [this](const TAccount& a) { return DueNow(a) != TDue::No; }))
        RunCheck();
}

void TDrelvanEngine::PrepareForSleep(bool sleeping, std::function<void()> ready) {
    if (sleeping) {
        FAsleep = true;
        FWakeCheckOwed = false;
        FWakeTimer.stop();
        FTimer.stop();
        FTimerEnabled = false;
        if (FBusy) {
            // The pass ends after the session in hand; the system waits for it.
            FSleptDuringPass = true;
            FReadyToSleep = std::move(ready);
        } else if (ready) {
            ready();
        }
        return;
    }
    if (!FAsleep)
        return;
    FAsleep = false;
    FWakeCheckOwed = true;
    if (FNetworkReported && FOnline)
        WakeCheck();
    else
        FWakeTimer.start(WakeNetworkWaitMs);
}

void TDrelvanEngine::WakeCheck() {
    FWakeTimer.stop();
    if (!FWakeCheckOwed)
        return;
    FWakeCheckOwed = false;
    // Every active account once, and the schedule anew from here; held back while offline.
    cmCheck();
}

TSessionNote& TDrelvanEngine::NoteFor(const TAccount& account) {
    const auto index = std::size_t(&account - FAccounts.data());
    if (FSessionNotes.size() != FAccounts.size()) FSessionNotes.resize(FAccounts.size());
    const bool clearInRun = FSessionNotes[index].ClearLoginInRun;
    FSessionNotes[index] = {};
    FSessionNotes[index].ClearLoginInRun = clearInRun;
    return FSessionNotes[index];
}

void TDrelvanEngine::MarkBlocked(TAccount& account, TMsgHeader& header) const {
    // The fields are text already (the message's parse decoded them).
    const bool sender = ListMatches(account.BlockedSenders, CaselessText(platform::BytesToText(header.From)));
    const bool subject = ListMatches(account.BlockedSubjects, CaselessText(platform::BytesToText(header.Subject)));
    header.Blocked = sender || subject;
    if (header.Blocked)
        ++account.BlockedCount;
}

bool TDrelvanEngine::LoadHeaders() {
    if (FBusy)
        return false;
    TBusyScope busy(*this);
    FMsgHeaders.clear();
    pop3::TVopPOP& pop = *FPOP;
    pop.ClearStop();
    for (std::size_t i = 0; i < FAccounts.size(); ++i) {
        TAccount& a = FAccounts[i];
        // The accounts of the last pass (all active ones after a check by hand or at start).
        const bool due = a.Active && (FTicks == 0 || a.Checked || IsDue(a, FPreviousTicks, FTicks));
        a.BlockedCount = 0;
        a.Error = false;
        a.Checked = false;
        if (!due)
            continue;
        a.Checked = true;
        a.LastCheck = Now();
        try {
            TSessionNote& note = NoteFor(a);
            const TSessionLimit limit(pop, pop3::kHeaderLoadSessionLimit);
            const TOpenResult opened = OpenSession(pop, a, FServerTrust, note, FKeyring);
            // The account's error first: the tray names it.
            if (opened == TOpenResult::NoConnection) {
                SetErrorText(a, note.ErrorText.empty() ? pop.LastError : note.ErrorText);
                a.Error = true;
                SetTrayState(tsError, 0);
            } else if (opened == TOpenResult::Opened) {
                // Where the server pipelines, UIDL and LIST go with STAT: the load asks them anyway.
                pop.GetStat(true);
                if (pop.StatFailed) {
                    // The count is unknown: the mailbox is not taken for empty, its headers kept.
                    SetErrorText(a, StatErrorText(pop));
                    a.Error = true;
                    SetTrayState(tsError, 0);
                } else {
                    a.MsgCount = pop.MsgCount;
                    note.MoreMessages = pop.MsgCountCut;
                    if (LoadAccountHeaders(i, a)) {
                        // The messages loaded so far are still shown.
                        SetErrorText(a, HeadersCutText);
                        a.Error = true;
                        SetTrayState(tsError, 0);
                    }
                }
            } else {
                SetErrorText(a, note.ErrorText);
                a.Error = true;
                SetTrayState(tsError, 0);
            }
            pop.Quit();
        } catch (const std::exception& e) {
            SetErrorText(a, e.what());
            a.Error = true;
            SetTrayState(tsError, 0);
            QuitQuietly(pop);
        }
    }
    // A mailbox that no account names any more (its server or user changed) is forgotten.
    for (auto it = FHeaderCache.begin(); it != FHeaderCache.end();) {
        const bool named = std::any_of(FAccounts.begin(), FAccounts.end(),
                                       [&](const TAccount& a) { return CacheKey(a) == it->first; });
        it = named ? std::next(it) : FHeaderCache.erase(it);
    }
    return true;
}

bool TDrelvanEngine::LoadAccountHeaders(std::size_t index, TAccount& a) {
    pop3::TVopPOP& pop = *FPOP;
    VopMsgList.Clear();
    THeaderCache& cache = FHeaderCache[CacheKey(a)];
    // Numbers stay as they were until QUIT, so deleted ones still count where the walk stops.
    std::vector<std::uint16_t> numbers;
    const int last = std::min(int(pop.MsgCount) + int(pop.DeletedMsgs.size()), 65535);
    for (int n = 1; n <= last; ++n)
        if (std::find(pop.DeletedMsgs.begin(), pop.DeletedMsgs.end(), std::to_string(n)) ==
            pop.DeletedMsgs.end())
            numbers.push_back(std::uint16_t(n));
    if (numbers.empty()) {
        cache.clear(); // the mailbox is empty: nothing kept is still there
        return false;
    }
    THeaderProgress progress{index, 0, int(numbers.size())};
    auto report = [&] {
        if (OnHeaderProgress) OnHeaderProgress(progress);
    };
    report();
    if (!pop.CapaRead()) pop.Capa();

    // With nothing kept and no pipelining the exchanges stay as they always were: LIST n and
    // TOP n 0 one at a time, then the ids. Otherwise ids and sizes of the whole mailbox come
    // first, and a message seen before on this mailbox needs no TOP, as long as its id still
    // names a message of the same size.
    const bool listFirst = !cache.empty() || pop.CanPipeline();
    pop3::TMailboxListing listing;
    if (listFirst) {
        pop.ListMailbox(true, listing);
        // One id for two messages names neither: the mailbox is taken as one without ids.
        if (IdsRepeat(listing.Ids)) {
            listing.Ids.clear();
            listing.IdsListed = false;
        }
        // Without ids nothing can be found again, and without sizes nothing kept is checked.
        if (!listing.IdsListed || !listing.SizesListed) cache.clear();
    }
    auto idOf = [&](std::uint16_t n) {
        const auto id = listing.Ids.find(n);
        return id == listing.Ids.end() ? std::string() : id->second;
    };
    for (const auto& [n, id] : listing.Ids) {
        const auto kept = cache.find(id);
        const auto size = listing.Sizes.find(n);
        if (kept != cache.end() && (size == listing.Sizes.end() || size->second != kept->second.Size))
            cache.erase(kept);
    }
    std::vector<std::uint16_t> wanted;
    for (const std::uint16_t n : numbers)
        if (!cache.contains(idOf(n)))
            wanted.push_back(n);

    // Headers are listed in mailbox order, the kept ones between those read now. The bound
    // on the header bytes of one load counts both, so a cut falls where it always did.
    std::vector<TMsgHeader> got;
    std::vector<std::int64_t> bytes; // of each header in `got`, for the cache
    std::size_t next = 0; // position in numbers
    std::int64_t headerBytes = 0;
    bool cut = false;
    auto admit = [&](std::int64_t size) {
        if (headerBytes >= pop.MaxHeaderTotal) {
            cut = true;
            return false;
        }
        headerBytes += size;
        return true;
    };
    auto addKept = [&](int until) {
        for (; next < numbers.size() && int(numbers[next]) < until; ++next) {
            const std::string uid = idOf(numbers[next]);
            const THeaderCacheEntry& e = cache.at(uid);
            if (!admit(e.Bytes)) return false;
            TMsgHeader h;
            h.From = e.From;
            h.Subject = e.Subject;
            h.Date = e.Date;
            h.Size = e.Size;
            h.HeaderDigest = e.HeaderDigest;
            h.HasAttachment = e.HasAttachment;
            h.UID = uid;
            h.FromCache = true;
            got.push_back(std::move(h));
            bytes.push_back(e.Bytes);
            ++progress.Done;
        }
        return true;
    };
    bool stopped = false;
    std::size_t nextWanted = 0;
    pop.RetrieveHeaders(wanted, listing.Sizes, [&](pop3::THeaderBlock& block) {
        if (!addKept(block.Number) || !admit(block.Taken ? block.Bytes : 0)) {
            stopped = true;
            return false;
        }
        const mail::TVopMsg& m = *block.Msg;
        TMsgHeader h;
        h.From = m.FromText;
        h.Subject = m.SubjectText;
        h.Date = m.Date;
        h.Size = std::int32_t(m.Size);
        // A refused or oversized block has none: it is not kept, and read again next time.
        h.HeaderDigest = block.Taken ? m.HeaderDigest : std::string();
        h.HasAttachment = mail::Pos("MULTIPART/MIXED", mail::UpperCase(m.ContentType)) > 0;
        h.UID = idOf(block.Number);
        got.push_back(std::move(h));
        bytes.push_back(block.Taken ? block.Bytes : -1);
        ++next;
        ++progress.Done;
        report();
        // Decided before the next TOP goes out, as it always was.
        ++nextWanted;
        const bool more = nextWanted < wanted.size();
        if (!addKept(more ? int(wanted[nextWanted]) : 65536) ||
            (more && headerBytes >= pop.MaxHeaderTotal)) {
            cut = cut || more;
            stopped = true;
            return false;
        }
        return true;
    });
    if (!stopped) addKept(65536);
    report();
    if (!listFirst && !got.empty() && pop.Connected) {
        // One exchange names every message, so a later deletion can tell whether number n is
        // still the message shown. Without UIDL the size and the header block's digest stand in.
        std::map<std::uint16_t, std::string> ids;
        if (pop.ListUIDLs(ids) && IdsRepeat(ids)) ids.clear();
        for (std::size_t j = 0; j < got.size(); ++j) {
            const auto id = ids.find(numbers[j]);
            got[j].UID = id == ids.end() ? std::string() : id->second;
        }
    }
    // What the mailbox no longer holds leaves the cache; a cut load keeps what lies beyond.
    THeaderCache seen;
    for (std::size_t j = 0; j < got.size(); ++j) {
        const TMsgHeader& h = got[j];
        if (!h.UID.empty() && bytes[j] >= 0)
            seen[h.UID] = {h.From, h.Subject, h.Date, h.HeaderDigest, h.Size, h.HasAttachment, bytes[j]};
    }
    if (cut)
        seen.merge(cache);
    cache.swap(seen);
    for (std::size_t j = 0; j < got.size(); ++j)
        AddHeader(index, a, j, std::move(got[j]));
    return cut;
}

void TDrelvanEngine::AddHeader(std::size_t index, TAccount& account, std::size_t position,
                               TMsgHeader header) {
    header.AccountIndex = std::int32_t(index);
    header.MsgIndex = std::int32_t(position);
    MarkBlocked(account, header);
    FMsgHeaders.push_back(std::move(header));
}

std::size_t TDrelvanEngine::CachedHeaderCount() const {
    std::size_t count = 0;
    for (const auto& [key, cache] : FHeaderCache)
        count += cache.size();
    return count;
}

const TMsgHeader* TDrelvanEngine::FindMsgHeader(std::int32_t AccountIndex,
                                                std::int32_t MsgIndex) const {
    for (const TMsgHeader& h : FMsgHeaders)
        if (h.AccountIndex == AccountIndex && h.MsgIndex == MsgIndex)
            return &h;
    return nullptr;
}

void TDrelvanEngine::UpdateTimer() {
    FTimer.stop();
    FTimerInterval = 0;
    const std::uint64_t smallest = ScheduleInterval(FAccounts);
    if (smallest == 0) {
        FTimerEnabled = false;
        // The outcome of a pass by hand (news, trouble) stays shown until it is dealt with.
        if (FTrayState != tsNewMail && FTrayState != tsError)
            SetTrayState(tsInactive, 0);
        FTicks = 0;
        FPreviousTicks = 0;
        return;
    }
    FTimerInterval = FTrayState == tsError ? ErrorRetryInterval : smallest;
    FTimerRemaining = FTimerInterval;
    // While a window holds the tray the timer stays off; the outermost ResumeTray restarts it.
    // Asleep, and awake until the check after waking, it waits for that check to restart it.
    FTimerEnabled = FSuspendDepth == 0 && !FAsleep && !FWakeCheckOwed;
    if (FTimerEnabled)
        StartTimerStep();
}

void TDrelvanEngine::StartTimerStep() {
    const std::uint64_t step = std::min(FTimerRemaining, MaxTimerStep);
    FTimerRemaining -= step;
    FTimer.start(int(step));
}

void TDrelvanEngine::TimerStep() {
    if (!FTimerEnabled || FTimerInterval == 0)
        return;
    if (FTimerRemaining > 0) {
        StartTimerStep();
        return;
    }
    // The timer repeats until a pass recomputes it.
    FTimerRemaining = FTimerInterval;
    StartTimerStep();
    TimerTimer();
}

void TDrelvanEngine::SuspendTray() {
    FTimer.stop();
    FTimerEnabled = false;
    if (FSuspendDepth++ == 0)
        DetachTray();
}

void TDrelvanEngine::ResumeTray() {
    if (FSuspendDepth == 0)
        return;
    if (--FSuspendDepth > 0)
        return; // an outer window still holds the tray
    AttachTray();
    UpdateTimer();
    RunPendingCheckLater();
}

void TDrelvanEngine::SetTrayState(std::uint8_t state, int count) {
    FTrayState = state;
    ShowTrayState(state, count);
}

void TDrelvanEngine::RunPendingCheckLater() {
    if ((FPendingCheck || FPendingCatchUp) && !FBusy && FSuspendDepth == 0 && !FAsleep && FOnline)
        FPendingTimer.start(0);
}

double TDrelvanEngine::Now() const {
    return DateTimeToDays(FClock());
}

void TDrelvanEngine::ShowTrayState(std::uint8_t, int) {}
void TDrelvanEngine::ReactToPass() {}
void TDrelvanEngine::DetachTray() {}
void TDrelvanEngine::AttachTray() {}

} // namespace engine
