/*
 * Tells newly arrived messages from known ones by keeping a list of ids per mailbox and carrying
 * it between runs in a text file. Compare looks ids up by binary search, so Remember and Load both
 * pass their lists through Sorted. A check has to call Compare before Remember, which replaces the
 * old list and would leave nothing new to find. FChanged is raised by real changes and lowered by
 * Load and a successful Save, so a caller can tell whether writing is needed.
 */
#include "engine/SeenIds.h"

#include <QFile>
#include <QFileDevice>
#include <QSaveFile>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace engine {

namespace {

const std::string FileHeader = "drelvan-seen-ids 1";
// Escape turns a blank into %20, so an id line can never begin with this prefix.
const std::string MailboxPrefix = "mailbox ";

// A mailbox of at least this many ids of which at most a tenth are still there, with as many
// new ones, was made anew (a server move, a restore): its ids say nothing of arrivals.
constexpr std::size_t MinIdsForNewBaseline = 5;

// One line per key or id: bytes outside the printable ASCII range, the blank and '%' as %XX.
std::string Escape(const std::string& bytes) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Unsigned, since a negative char would fail the range test wrongly and index outside the
        // hex digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Takes capital digits only, the form Escape writes; -1 marks anything else.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On false, out may hold the part decoded so far and must not be used.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x7F) return false;
        if (c != '%') {
            out += char(c);
            continue;
        }
        // Two digits must follow the percent sign: "%41" has them and gives 4 * 16 + 1 = 65, "%4"
        // ends too early.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

std::vector<std::string> Sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

std::string SeenIdsFile(const std::string& accountsFile) {
    const std::size_t slash = accountsFile.rfind('/');
    const std::size_t dot = accountsFile.rfind('.');
    // A dot counts only inside the last path part and not as its first character: "dir/a.ini"
    // gives "dir/a.seen", but "dir.d/a" and "dir/.a" just get ".seen" added.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? accountsFile.substr(0, dot) : accountsFile) + ".seen";
}

TIdComparison TSeenIds::Compare(const std::string& key, const std::vector<std::string>& ids) const {
    TIdComparison result;
    const auto found = FMailboxes.find(key);
    if (found == FMailboxes.end()) {
        result.FirstSight = true;
        return result;
    }
    const std::vector<std::string>& seen = found->second;
    std::size_t kept = 0;
    std::unordered_set<std::string_view> listed; // a server may name an id twice
    for (const std::string& id : ids) {
        // A repeated id must count once, or it would inflate kept or be announced twice.
        if (!listed.insert(id).second) continue;
        if (std::binary_search(seen.begin(), seen.end(), id))
            ++kept;
        else
            result.New.push_back(id);
    }
    // With 20 ids remembered, 2 still listed and 5 new ones this holds (20 <= 20); with 3 still
    // listed it does not. Below 10 remembered ids, none may be left.
    if (seen.size() >= MinIdsForNewBaseline && kept * 10 <= seen.size() &&
        result.New.size() >= MinIdsForNewBaseline) {
        result.FirstSight = true;
        result.New.clear();
    }
    return result;
}

void TSeenIds::Remember(const std::string& key, std::vector<std::string> ids) {
    ids = Sorted(std::move(ids));
    // Cut after sorting, so byte order decides which ids stay. Load calls a longer list damaged,
    // so the limit has to hold here too.
    if (ids.size() > MaxSeenIdsPerMailbox) ids.resize(MaxSeenIdsPerMailbox);
    const auto found = FMailboxes.find(key);
    // An unchanged list does not raise FChanged.
    if (found != FMailboxes.end() && found->second == ids) return;
    // At the limit, known mailboxes are still updated and only new keys are turned away.
    if (found == FMailboxes.end() && FMailboxes.size() >= MaxSeenMailboxes) return;
    FMailboxes[key] = std::move(ids);
    FChanged = true;
}

void TSeenIds::KeepOnly(const std::vector<std::string>& keys) {
    for (auto it = FMailboxes.begin(); it != FMailboxes.end();) {
        if (std::find(keys.begin(), keys.end(), it->first) != keys.end()) {
            ++it;
        } else {
            it = FMailboxes.erase(it);
            FChanged = true;
        }
    }
}

std::size_t TSeenIds::Count() const {
    std::size_t count = 0;
    for (const auto& [key, ids] : FMailboxes) count += ids.size();
    return count;
}

bool TSeenIds::Load(const std::string& path) {
    // Emptied first, so that each failing return below leaves an empty memory.
    FMailboxes.clear();
    FChanged = false;
    QFile file(QString::fromStdString(path));
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(MaxSeenIdsFileSize)) return false;
    const QByteArray data = file.readAll();
    // Filled aside and moved into FMailboxes only once the whole file has passed, so half a file
    // is never used.
    std::map<std::string, std::vector<std::string>> read;
    // The list of the mailbox line read last; map entries do not move when others are added, so
    // the pointer stays good.
    std::vector<std::string>* ids = nullptr;
    std::string text;
    bool headerSeen = false;
    bool damaged = false;
    qsizetype at = 0;
    while (at < data.size() && !damaged) {
        qsizetype end = data.indexOf('\n', at);
        // A write cut short leaves no final line end: the file is not whole.
        if (end < 0) {
            damaged = true;
            break;
        }
        const std::string_view line(data.constData() + at, std::size_t(end - at));
        at = end + 1;
        if (!headerSeen) {
            headerSeen = true;
            damaged = line != FileHeader;
        } else if (line.starts_with(MailboxPrefix)) {
            damaged = !Unescape(line.substr(MailboxPrefix.size()), text) || read.contains(text) ||
                      read.size() >= MaxSeenMailboxes;
            if (!damaged) ids = &read[text];
        } else {
            damaged = ids == nullptr || !Unescape(line, text) || text.empty() ||
                      ids->size() >= MaxSeenIdsPerMailbox;
            if (!damaged) ids->push_back(text);
        }
    }
    // An empty file has no header and counts as damaged, unlike a missing one.
    if (damaged || !headerSeen) return false;
    for (auto& [key, list] : read) list = Sorted(std::move(list));
    FMailboxes = std::move(read);
    return true;
}

bool TSeenIds::Save(const std::string& path) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    // What mail a user keeps is the user's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::string out = FileHeader + '\n';
    for (const auto& [key, ids] : FMailboxes) {
        out += MailboxPrefix + Escape(key) + '\n';
        for (const std::string& id : ids) {
            out += Escape(id);
            out += '\n';
            // Written out in pieces of about 1 MiB to bound the buffer; a piece may end in the
            // middle of a mailbox.
            if (out.size() >= (1u << 20)) {
                if (file.write(out.data(), qint64(out.size())) != qint64(out.size())) return false;
                out.clear();
            }
        }
    }
    // Until commit succeeds the old file stays in place, and FChanged stays raised so the save can
    // be tried again.
    if (file.write(out.data(), qint64(out.size())) != qint64(out.size()) || !file.commit()) return false;
    FChanged = false;
    return true;
}

} // namespace engine
