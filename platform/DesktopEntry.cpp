/*
 * Reads one group of a key file and converts Exec values between text and argument lists. Two
 * layers of escaping are involved and their order matters: writing applies QuoteExecArgument and
 * then EscapeKeyFileValue, while reading unescapes in ReadKeyFileGroup and then uses SplitExec and
 * RemoveFieldCodes. The functions share no state besides constant character tables.
 */
#include "platform/DesktopEntry.h"

#include <QFile>

#include <algorithm>

namespace platform {

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

QString TrimBlanks(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin).toString();
}

// Characters that make an Exec argument need quotes.
constexpr QStringView ReservedInExec = u" \t\n\"'\\><~|&;$*?#`()";
// Characters escaped by a backslash inside a quoted Exec argument.
constexpr QStringView EscapedInQuotes = u"\"`$\\";
// Letters of the field codes, current and deprecated.
constexpr QStringView FieldCodeLetters = u"fFuUdDnNickvm";

} // namespace

std::optional<QMap<QString, QString>> ReadKeyFileGroup(const QString& FileName, const QString& Group) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxKeyFileSize) return std::nullopt;
    // The size reported above need not match what can be read, for instance when the file grows.
    // Asking for one byte beyond the limit reveals the excess.
    const QByteArray bytes = file.read(MaxKeyFileSize + 1);
    if (bytes.size() > MaxKeyFileSize) return std::nullopt;

    const QString text = QString::fromUtf8(bytes);
    QMap<QString, QString> keys;
    bool inGroup = false, found = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        const QString trimmed = TrimBlanks(line);
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
        if (trimmed.startsWith(u'[')) {
            if (found) break; // only the first group of that name counts
            inGroup = trimmed == u'[' + Group + u']';
            found = inGroup;
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = trimmed.indexOf(u'=');
        // Covers both a line without an equals sign (-1) and one with nothing before it (0).
        if (eq <= 0) continue; // not a key line; ignored rather than failing the whole file
        const QString key = TrimBlanks(QStringView(trimmed).first(eq));
        // Trimming comes before unescaping, so an escaped space at either end survives: a raw
        // value of \sA gives a space and A.
        if (!key.isEmpty() && !keys.contains(key))
            keys.insert(key, UnescapeKeyFileValue(TrimBlanks(QStringView(trimmed).sliced(eq + 1))));
    }
    // A group that exists but has no keys gives an empty map instead.
    if (!found) return std::nullopt;
    return keys;
}

QString UnescapeKeyFileValue(const QString& Value) {
    QString out;
    out.reserve(Value.size());
    for (qsizetype i = 0; i < Value.size(); ++i) {
        const QChar c = Value[i];
        if (c != u'\\' || i + 1 == Value.size()) {
            out += c;
            continue;
        }
        // Each escape is consumed as a pair in one pass. Two backslashes and an n therefore become
        // one backslash and an n, not a line break.
        switch (Value[i + 1].unicode()) {
        case u's': out += u' '; break;
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        case u'\\': out += u'\\'; break;
        default: out += c; continue; // unknown (e.g. "\;" of lists): keep the backslash, then the char
        }
        ++i;
    }
    return out;
}

QString EscapeKeyFileValue(const QString& Value) {
    QString out;
    out.reserve(Value.size() + 8);
    for (qsizetype i = 0; i < Value.size(); ++i) {
        const QChar c = Value[i];
        switch (c.unicode()) {
        case u'\\': out += u"\\\\"; break;
        case u'\n': out += u"\\n"; break;
        case u'\t': out += u"\\t"; break;
        case u'\r': out += u"\\r"; break;
        case u' ':
            // Blanks at either end of a value are trimmed when it is read.
            out += (i == 0 || i + 1 == Value.size()) ? QStringView(u"\\s") : QStringView(u" ");
            break;
        default: out += c;
        }
    }
    return out;
}

// Quotes may open and close within an argument, so a"b c"d is the single argument ab cd. inArg is
// kept apart from the collected text so that a bare pair of quotes still yields an empty argument.
std::optional<QStringList> SplitExec(const QString& Exec) {
    QStringList args;
    QString current;
    bool inArg = false, inQuotes = false;
    for (qsizetype i = 0; i < Exec.size(); ++i) {
        const QChar c = Exec[i];
        if (inQuotes) {
            if (c == u'"') {
                // inArg stays true, since the argument ends only at a blank or at the end of the
                // value.
                inQuotes = false;
            } else if (c == u'\\' && i + 1 < Exec.size() && EscapedInQuotes.contains(Exec[i + 1])) {
                current += Exec[++i];
            } else {
                current += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArg) args << current;
            current.clear();
            inArg = false;
        } else if (c == u'"') {
            inQuotes = inArg = true;
        } else {
            current += c; // reserved characters outside quotes are taken literally, leniently
            inArg = true;
        }
    }
    if (inQuotes) return std::nullopt;
    if (inArg) args << current;
    return args;
}

// An argument that is nothing but a field code disappears, while one that contains a code stays:
// %U is dropped, --f=%u becomes --f= and 100%% becomes 100%. A single % at the end is removed.
QStringList RemoveFieldCodes(const QStringList& Arguments) {
    QStringList out;
    for (const QString& arg : Arguments) {
        if (arg.size() == 2 && arg[0] == u'%' && FieldCodeLetters.contains(arg[1])) continue;
        QString kept;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] != u'%') {
                kept += arg[i];
            } else if (i + 1 < arg.size()) {
                if (arg[++i] == u'%') kept += u'%'; // any other code inside an argument is removed
            }
        }
        out << kept;
    }
    return out;
}

QString QuoteExecArgument(const QString& Argument) {
    QString out;
    // An empty argument needs quotes too, or SplitExec would not see it.
    const bool quote = Argument.isEmpty() ||
        std::any_of(Argument.begin(), Argument.end(), [](QChar c) { return ReservedInExec.contains(c); });
    if (quote) out += u'"';
    for (const QChar c : Argument) {
        // Every character escaped here is also a reserved one, so an argument that contains it is
        // certain to be quoted. The percent sign is doubled with or without quotes: 50% a$ becomes
        // "50%% a\$".
        if (quote && EscapedInQuotes.contains(c)) out += u'\\';
        out += c;
        if (c == u'%') out += u'%';
    }
    if (quote) out += u'"';
    return out;
}

// Letters beyond ASCII stay as they are, so names that differ in the case of an accented letter
// remain different.
QString UpperCaseAscii(const QString& Text) {
    QString out = Text;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return out;
}

// Anything else, including an empty or missing value, counts as false.
bool IsTrueValue(const QString& Value) {
    const QString v = Value.trimmed();
    return v.compare(u"true", Qt::CaseInsensitive) == 0 || v == u"1";
}

} // namespace platform
