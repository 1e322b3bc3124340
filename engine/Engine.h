#pragma once
// The checking engine of the main window: accounts, schedule, check pass and header load.
// It needs no display; the window puts the visible parts in through the virtual hooks.
#include "engine/Accounts.h"
#include "engine/SeenIds.h"
#include "engine/ServerTrust.h"
#include "mail/VopMsg.h"
#include "platform/Keyring.h"
#include "pop3/VopPOP3.h"

#include <QDateTime>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

// Tray states (FTrayState).
enum : std::uint8_t { tsIdle = 0, tsNewMail = 1, tsError = 2, tsChecking = 3, tsInactive = 4 };

// Timer interval while the last pass failed, in milliseconds.
constexpr std::uint64_t ErrorRetryInterval = 300000;
// Longest single wait of the timer; longer intervals are run in steps of this.
constexpr std::uint64_t MaxTimerStep = 86400000;

// Shown once when some marked messages changed on the server and were kept.
inline const char* const MailboxChangedText =
    "Některé zprávy se mezitím na serveru změnily a nebyly smazány.";

// An account's error when its header blocks add up to more than the header load takes.
inline const char* const HeadersCutText =
    "Hlavičky zpráv jsou příliš velké; další zprávy nebyly načteny.";

// Local date and time as days since 1899-12-30 00:00, the time of day as the fraction.
double DateTimeToDays(const QDateTime& local);
// Inverse of DateTimeToDays.
QDateTime DaysToDateTime(double days);

// An account is due when it is active and either the scheduled time is 0 (a check by hand or
// at start) or the last timer step, from `previous` to `ticks`, passed a whole multiple of its
// interval. Steps of any length (the 5-minute retry after an error too) thus check every
// account at least once per interval plus one step, and never twice in one step. An account
// without interval is due only at 0.
bool IsDue(const TAccount& account, std::uint64_t previous, std::uint64_t ticks);

// The real-time rule beside the timer's: an account with an interval is due once that
// interval has passed since its last check or attempt, counted on a clock that runs while the
// machine sleeps. `sinceLast` is that time in milliseconds.
bool IntervalHasPassed(const TAccount& account, std::int64_t sinceLast);

// Smallest Interval x 60000 among the active accounts with an interval; 0 when none.
std::uint64_t ScheduleInterval(const TAccounts& accounts);

// Longest wait for the network after the machine woke before the check runs anyway.
constexpr int WakeNetworkWaitMs = 30000;

// Shown for a failed account whose failure left no text of its own.
inline const char* const NoConnectionText = "Nelze se připojit k serveru. Zkontrolujte nastavení.";

// What the header load keeps of one message between loads, found again by its unique id.
struct THeaderCacheEntry {
    std::string From;
    std::string Subject;
    std::string Date;
    std::string HeaderDigest;
    std::int32_t Size = 0;
    bool HasAttachment = false;
    std::int64_t Bytes = 0; // the header block's bytes, which count towards MaxHeaderTotal
};

// Where a header load stands: account `AccountIndex`, `Done` of its `Total` messages.
struct THeaderProgress {
    std::size_t AccountIndex = 0;
    int Done = 0;
    int Total = 0;
};

// Most new messages of one pass whose sender and subject are fetched with the check (a notice
// names three, then counts the rest).
constexpr std::size_t MaxNewHeaders = 3;

// One new message of a pass: its account and the text forms of its sender and subject (as
// TMsgHeader::From and Subject).
struct TNewMessage {
    std::size_t AccountIndex = 0;
    std::string From;
    std::string Subject;
};

// What the last pass found to tell, over its checked accounts.
struct TPassNews {
    int New = 0;     // messages that arrived (by the count rule: the changed counts)
    int Waiting = 0; // messages in mailboxes seen for the first time, taken in silently
    std::vector<TNewMessage> Messages; // the first MaxNewHeaders new ones whose header came
};

// What a mailbox holds that the user has not looked at yet, between passes.
struct TMailboxNews {
    std::vector<std::string> UnseenIds; // announced as new, still on the server
    int UnseenByCount = 0;              // announced by the count rule
    bool NoUidl = false;                // the server lists no unique ids: the count rule holds
    int Unseen() const { return int(UnseenIds.size()) + UnseenByCount; }
};

// The mailbox an account names (server, port and user): a change of any makes it another one.
std::string MailboxKey(const TAccount& account);

// Engine state and operations of the main window; one per process.
class TDrelvanEngine {
public:
    // Takes the POP3 client to use; a client on the real socket transport when none.
    explicit TDrelvanEngine(std::unique_ptr<pop3::TVopPOP> pop = nullptr);
    virtual ~TDrelvanEngine();
    TDrelvanEngine(const TDrelvanEngine&) = delete;
    TDrelvanEngine& operator=(const TDrelvanEngine&) = delete;

    TAccounts FAccounts;       // change only through ChangeAccounts while the program runs
    TMsgHeaders FMsgHeaders;   // filled by LoadHeaders
    std::string FAccountsFile; // full path of the accounts file
    std::uint64_t FTicks = 0;  // scheduled milliseconds since the counter was last reset
    std::uint64_t FPreviousTicks = 0; // FTicks before the last timer step
    std::uint8_t FTrayState = tsIdle;
    bool FWasError = false;    // the previous pass ended in tsError
    mail::TVopMsgList VopMsgList;

    // The one POP3 client; the status and message windows use it while no pass runs.
    pop3::TVopPOP& POP() { return *FPOP; }

    // Security choices, servers seen speaking TLS and trusted certificates, used by the check
    // pass, the header load and the server operations; not owned. nullptr: every account is
    // "Auto" and nothing is remembered.
    void SetServerTrust(TServerTrust* trust) { FServerTrust = trust; }
    TServerTrust* ServerTrust() const { return FServerTrust; }
    // The desktop keyring that holds the passwords of accounts whose file field is empty; not
    // owned. nullptr: passwords come from the file alone.
    void SetKeyring(platform::IKeyring* keyring) { FKeyring = keyring; }
    platform::IKeyring* Keyring() const { return FKeyring; }
    // How the last pass or header load reached each account (by index in FAccounts; shorter
    // when the accounts changed since).
    const std::vector<TSessionNote>& SessionNotes() const { return FSessionNotes; }

    // Engine steps of the window's creation: FTicks 0, tsIdle, accounts loaded (the earlier
    // layout when the current one gives none), timer set, FWasError false. A file error
    // propagates after the records read so far, and the timer is then left stopped. After
    // such an error, or a damaged end of the file, the first later save keeps the unread file
    // beside it (BackUpAccountsFile).
    void StartEngine();

    // Accounts file of FAccountsFile (see Accounts.h).
    void LoadAccounts();
    void LoadOldAccounts();
    // Saves FAccounts; after a failed load the unread file is kept aside first.
    void SaveAccounts();
    // Name of the backup of an unread accounts file made by the last save; empty when none.
    const std::string& AccountsBackup() const { return FAccountsBackup; }

    // Runs `change` on FAccounts and saves the file, unless a pass or header load is
    // walking the accounts: then nothing happens and the result is false. A save error
    // propagates; the change stays in memory.
    bool ChangeAccounts(const std::function<void(TAccounts&)>& change);
    // Removes one account and saves, as ChangeAccounts; then its password's keyring entry,
    // unless another account logs in with the same one. Why that entry stayed, when it did,
    // goes to `keyringProblem` (Czech).
    bool DeleteAccount(std::size_t index, QString* keyringProblem = nullptr);

    // Timer event: advances FTicks by the interval and runs a pass. Dropped while busy or
    // asleep; while offline the accounts due are only noted for the network's return.
    void TimerTimer();
    // Check every active account now. While busy or suspended, asleep or offline it is
    // remembered and runs once as soon as the engine is free and the network there.
    void cmCheck();
    // One pass, then the reaction; FWasError records whether the pass ended in tsError.
    void RunCheck();
    // One check pass over the due accounts (nothing when a pass or load already runs).
    void CheckMailboxes();
    // One header load over the accounts of the last pass; false when refused as busy.
    bool LoadHeaders();
    // Runs while a header load walks an account's messages (windows show it).
    std::function<void(const THeaderProgress&)> OnHeaderProgress;
    // Forgets every header kept for later loads: the next load reads every header block.
    void ForgetHeaders() { FHeaderCache.clear(); }
    // Headers kept for later loads, over all accounts.
    std::size_t CachedHeaderCount() const;
    // Header of the last load for this message, or nullptr.
    const TMsgHeader* FindMsgHeader(std::int32_t AccountIndex, std::int32_t MsgIndex) const;
    // What the last pass found to tell.
    const TPassNews& PassNews() const { return FPassNews; }
    // What waits unseen in an account's mailbox, or nullptr when nothing was learned yet.
    const TMailboxNews* NewsOf(const TAccount& account) const;
    // The user looked at the news: nothing is unseen any more.
    void MarkNewsSeen();
    // The remembered ids (the state file is SeenIdsFile(FAccountsFile)).
    const TSeenIds& SeenIds() const { return FSeenIds; }

    // Recomputes the timer from the accounts and the tray state.
    void UpdateTimer();
    // Stops the timer and detaches the tray's menu and double click; nests.
    void SuspendTray();
    // Undoes one SuspendTray; the outermost one reattaches the tray and recomputes the timer.
    void ResumeTray();
    // Enters a tray state; Count is shown with tsNewMail.
    void SetTrayState(std::uint8_t state, int count);

    // A pass or header load is running.
    bool IsBusy() const { return FBusy; }
    // Ends a running pass or header load at once: its connection is closed without QUIT (so
    // nothing is deleted), the accounts not reached keep their earlier outcome, and the pass
    // draws no reaction. Nothing when none runs.
    void StopWork();
    // A check command is waiting for the engine to be free.
    bool IsCheckPending() const { return FPendingCheck; }
    // The timer's interval in milliseconds (0 = none) and whether it is running now.
    std::uint64_t TimerInterval() const { return FTimerInterval; }
    bool TimerEnabled() const { return FTimerEnabled; }
    // Replaces the clock that stamps LastCheck (tests).
    void SetClock(std::function<QDateTime()> clock) { FClock = std::move(clock); }
    // Replaces the schedule's clock, milliseconds that run on while asleep (tests); the
    // schedule starts anew on it.
    void SetBootClock(std::function<std::int64_t()> clock);

    // Whether something reports the network's state (else it counts as always online).
    void SetNetworkReported(bool reported) { FNetworkReported = reported; }
    // The network is reachable (true) or gone (false). While it is gone no check is
    // attempted and the tray shows no trouble; when it returns, the accounts that became due
    // meanwhile (and those in trouble) are checked at once.
    void SetOnline(bool online);
    bool IsOnline() const { return FOnline; }
    // The machine goes to sleep (true) or woke (false). Before the sleep a running pass ends
    // after the session in hand, whose failure then counts for nothing, and `ready` runs once
    // no pass runs. After waking, every active account is checked once as soon as the
    // network is online (after WakeNetworkWaitMs at most when nothing reports it).
    void PrepareForSleep(bool sleeping, std::function<void()> ready = {});
    bool IsAsleep() const { return FAsleep; }
    // One expiry of the underlying timer (public for tests of long intervals).
    void TimerStep();

protected:
    // Visible side of a tray state (tooltip, icon set, balloon); called after FTrayState.
    virtual void ShowTrayState(std::uint8_t state, int count);
    // Reaction to a finished pass (melody, status window); FWasError still holds the
    // previous pass's outcome here.
    virtual void ReactToPass();
    // Detach and reattach the tray icon's menu and double-click handler.
    virtual void DetachTray();
    virtual void AttachTray();

private:
    class TBusyScope;
    void MarkBlocked(TAccount& account, TMsgHeader& header) const;
    // The header blocks of one logged-in account into FMsgHeaders; true when cut at the
    // client's MaxHeaderTotal.
    bool LoadAccountHeaders(std::size_t index, TAccount& account);
    void AddHeader(std::size_t index, TAccount& account, std::size_t position, TMsgHeader header);
    // The outcome of STAT for an account of the check pass: its count and Status, or its
    // error; returns the count when it is news.
    int TakeStat(TAccount& a);
    // STAT with UIDL and LIST: the news of an account by its remembered ids (the count rule
    // for a server without UIDL); returns the number of new messages.
    int TakeNews(std::size_t index, TAccount& a);
    void FetchNewHeaders(std::size_t index, const pop3::TMailboxListing& listing,
                         std::vector<std::string> fresh);
    // Reads the state file when another process (the command-line check) wrote it since.
    void LoadSeenIds();
    void SaveSeenIds();
    TSessionNote& NoteFor(const TAccount& account);
    // How an account is due in the pass about to run.
    enum class TDue { No, OnGrid, OffGrid };
    TDue DueNow(const TAccount& account) const;
    void NoteAttempt(const TAccount& account, TDue due);
    struct TScheduleEntry;
    TScheduleEntry& ScheduleOf(const TAccount& account);
    // A pass over the accounts that became due while the network was gone.
    void CatchUp();
    void WakeCheck();
    void StartTimerStep();
    void RunPendingCheckLater();
    double Now() const;

    // What the schedule keeps per mailbox between passes, in memory only.
    struct TScheduleEntry {
        std::int64_t LastAttempt = 0; // on FBootClock
        bool OffGrid = false; // checked by the real-time rule between the timer's multiples
        bool Owed = false;    // due while the network was gone, or its check was cut short
    };

    std::unique_ptr<pop3::TVopPOP> FPOP;
    TServerTrust* FServerTrust = nullptr;
    platform::IKeyring* FKeyring = nullptr;
    std::vector<TSessionNote> FSessionNotes;
    std::function<QDateTime()> FClock;
    std::function<std::int64_t()> FBootClock;
    std::int64_t FScheduleStart = 0; // stands in for the last attempt of unchecked mailboxes
    std::unordered_map<std::string, TScheduleEntry> FSchedule; // by mailbox
    bool FCatchUp = false;      // the running pass catches up after the network returned
    bool FPendingCatchUp = false;
    bool FNetworkReported = false;
    bool FOnline = true;
    bool FAsleep = false;
    bool FSleptDuringPass = false; // the running pass is to stop: the machine goes to sleep
    bool FWakeCheckOwed = false;
    QTimer FWakeTimer;
    std::function<void()> FReadyToSleep;
    QTimer FTimer;        // one step of the schedule
    QTimer FPendingTimer; // runs a remembered check from the event loop
    std::uint64_t FTimerInterval = 0;
    std::uint64_t FTimerRemaining = 0;
    bool FTimerEnabled = false;
    int FSuspendDepth = 0;
    bool FBusy = false;
    bool FPendingCheck = false;
    bool FAccountsUnread = false; // the accounts file could not be read at start-up
    std::string FAccountsBackup;
    // Header blocks of earlier loads: per mailbox (server, port, user), by unique id.
    using THeaderCache = std::unordered_map<std::string, THeaderCacheEntry>;
    std::unordered_map<std::string, THeaderCache> FHeaderCache;
    TSeenIds FSeenIds;
    QDateTime FSeenIdsStamp; // modification time of the state file as last read or written
    bool FSeenIdsRead = false;
    TPassNews FPassNews;
    std::unordered_map<std::string, TMailboxNews> FNews; // by mailbox
};

} // namespace engine
