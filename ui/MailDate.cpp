/*
 * Turns the date header of a mail into a UTC date and time, and formats such a value for display
 * in Czech style. ParseMailDate splits the header into words and reads them by position: optional
 * day name, day, month, year, time, zone. The helpers report a word they cannot read by -1, 0 or
 * false, and for everything but the zone that makes the result an invalid QDateTime.
 */
#include "ui/MailDate.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace ui {

namespace {

// The cast matters for bytes above 127: as a negative char they would be undefined input for
// tolower.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A small non-negative number of digits only; -1 otherwise.
int Number(std::string_view text) {
    // At most four digits, enough for a year, so stoi cannot overflow.
    if (!AllDigits(text) || text.size() > 4) return -1;
    return std::stoi(std::string(text));
}

// Words separated by blanks and commas; comments in parentheses (nested too) dropped.
std::vector<std::string> Words(std::string_view header) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    const auto end = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no specified content, so it is cleared before the next word is
        // collected.
        word.clear();
    };
    for (const char c : header) {
        if (c == '(') {
            // A comment also ends the word before it: "10:05(x)" gives "10:05".
            end();
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (depth > 0) {
            continue;
        } else if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            end();
        } else {
            word += c;
        }
    }
    end();
    return words;
}

// Returns 1 to 12, or 0 for no month. Three letters decide, so "March" and "mar" both give 3.
int Month(std::string_view word) {
    static constexpr std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3) return 0;
    const std::string start = Lower(word.substr(0, 3));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (start == names[i]) return int(i) + 1;
    return 0;
}

// Offset from UTC in seconds of a zone word; false when the word is no zone.
bool ZoneOffset(std::string_view word, int& seconds) {
    // front() needs a word that is not empty, which Words guarantees by dropping empty ones.
    if ((word.front() == '+' || word.front() == '-') && word.size() == 5 && AllDigits(word.substr(1))) {
        const int hours = Number(word.substr(1, 2));
        const int minutes = Number(word.substr(3, 2));
        if (minutes > 59) return false;
        // "-0530" gives (5 * 60 + 30) * 60 = 19800, negated to -19800.
        seconds = (hours * 60 + minutes) * 60 * (word.front() == '-' ? -1 : 1);
        return true;
    }
    // RFC 5322's obsolete names; military letters carry no reliable meaning and read as UTC.
    static const struct {
        const char* name;
        int hours;
    } names[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
                 {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    const std::string lower = Lower(word);
    for (const auto& n : names)
        if (lower == n.name) {
            seconds = n.hours * 3600;
            return true;
        }
    return false;
}

// Takes "H:M" or "H:M:S"; missing seconds stay 0. An empty part, as in "10:", makes Number return
// -1 and the time is refused.
bool ParseTime(std::string_view word, QTime& time) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t at = 0;
    while (count < 3) {
        const std::size_t colon = word.find(':', at);
        const int value = Number(word.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (value < 0) return false;
        parts[count++] = value;
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    if (count < 2) return false;
    // A leap second is shown as the second before it.
    time = QTime(parts[0], parts[1], parts[2] == 60 ? 59 : parts[2]);
    return time.isValid();
}

} // namespace

QDateTime ParseMailDate(std::string_view header) {
    std::vector<std::string> words = Words(header);
    std::size_t i = 0;
    // The day name, when there is one.
    if (i < words.size() && !words[i].empty() && std::isalpha(static_cast<unsigned char>(words[i][0])) &&
        Month(words[i]) == 0)
        ++i;
    // Day, month, year and time are required; the zone is not.
    if (words.size() < i + 4) return {};
    const int day = Number(words[i]);
    const int month = Month(words[i + 1]);
    int year = Number(words[i + 2]);
    if (day < 1 || month == 0 || year < 0) return {};
    // Two- and three-digit years of old software (RFC 5322, 4.3).
    if (words[i + 2].size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (words[i + 2].size() == 3)
        year += 1900;
    const QDate date(year, month, day);
    QTime time;
    if (!date.isValid() || !ParseTime(words[i + 3], time)) return {};
    int offset = 0;
    // A missing or unknown zone counts as UTC instead of voiding the date.
    if (words.size() > i + 4 && !ZoneOffset(words[i + 4], offset)) offset = 0;
    // Zones east of UTC are ahead of it, so the offset is subtracted: 12:00 +0100 becomes 11:00
    // UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

// Converts to the computer's local time first. Day, month and hour have no leading zero, as in "5.
// 3. 2024 9:07".
QString FormatMailDate(const QDateTime& when) {
    return QLocale(QLocale::Czech, QLocale::CzechRepublic)
        .toString(when.toLocalTime(), QStringLiteral("d. M. yyyy H:mm"));
}

} // namespace ui
