#pragma once
// The unique ids of the messages already seen in each mailbox, kept between runs in a state
// file of the profile, so that only what really arrived since is announced as new.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace engine {

// Most ids remembered for one mailbox (a POP3 message number is 16-bit).
constexpr std::size_t MaxSeenIdsPerMailbox = 65535;
// Most mailboxes remembered; more are never named by one accounts file.
constexpr std::size_t MaxSeenMailboxes = 1024;
// Largest state file read; a larger one is taken for damaged.
constexpr std::size_t MaxSeenIdsFileSize = 32u << 20;

// What one check's ids mean against the memory of that mailbox.
struct TIdComparison {
    // Nothing was remembered, or nearly every id changed at once (a mailbox made anew, a
    // server move): nothing is news, what waits is only reported.
    bool FirstSight = false;
    // Ids not seen before, in the order given (empty on first sight).
    std::vector<std::string> New;
};

// The state file beside the accounts file: its name with the extension ".seen".
std::string SeenIdsFile(const std::string& accountsFile);

// Ids seen per mailbox (the key names the server, its port and the user), each set sorted.
class TSeenIds {
public:
    // Compares the ids a server lists now with what is remembered for `key`.
    TIdComparison Compare(const std::string& key, const std::vector<std::string>& ids) const;
    // The mailbox now holds exactly `ids`, all seen: ids gone from the server are forgotten.
    void Remember(const std::string& key, std::vector<std::string> ids);
    // Whether anything is remembered for `key`.
    bool Knows(const std::string& key) const { return FMailboxes.contains(key); }
    // Forgets a mailbox: its next comparison is a first sight.
    void Forget(const std::string& key) { FChanged = FMailboxes.erase(key) > 0 || FChanged; }
    // Forgets every mailbox whose key is not among `keys`.
    void KeepOnly(const std::vector<std::string>& keys);
    // Number of ids remembered over all mailboxes.
    std::size_t Count() const;
    // Whether something changed since the last Load or Save.
    bool Changed() const { return FChanged; }

    // Reads the state file; a missing file is an empty memory. A damaged or oversized file is
    // an empty memory too (every mailbox is then seen for the first time, silently); returns
    // false then.
    bool Load(const std::string& path);
    // Writes the state file (mode 0600) through a temporary file renamed over the old one, so
    // an interrupted write leaves the old memory whole. False when it cannot be written.
    bool Save(const std::string& path);

private:
    std::map<std::string, std::vector<std::string>> FMailboxes;
    bool FChanged = false;
};

} // namespace engine
