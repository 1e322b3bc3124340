/*
 * Cuts a buffer of markup into a flat run of text, tag, comment and server-script items that refer
 * to the buffer by position instead of copying it. Parse alternates between two steps: from a "<"
 * it finds the closing character and AddTag makes the item, then it looks for the next "<" and
 * AddText covers what lies between. FStart, FEnd and FLastEnd carry the position from step to
 * step, and LastTagName decides whether what follows a tag is script or style content. The search
 * routines work on byte positions and give -1 for no match.
 */
#include "ui/HTMLPars.h"

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

bool IsSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// Folds A to Z alone, whatever the locale, so bytes above 127 compare exactly in any encoding.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool IsLetter(char c) {
    const char l = LowerAscii(c);
    return l >= 'a' && l <= 'z';
}

// Whether `s` begins with `prefix`, letters compared without regard to case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(s[i]) != LowerAscii(prefix[i]))
            return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

} // namespace

// ---- search routines ----

THTMLPos PosText(std::string_view Pattern, const char* Data, THTMLPos Len, THTMLPos From) {
    const auto m = THTMLPos(Pattern.size());
    if (m == 0 || From >= Len)
        return -1;
    From = std::max<THTMLPos>(From, 0);
    // The last position where the whole pattern still fits, which keeps Data[i + j] below Len. It
    // is negative when the pattern is longer than the data, and the loop then does not run.
    const THTMLPos lastStart = Len - m;
    const char first = LowerAscii(Pattern[0]);
    // A letter can stand in the data in either case, so a memchr for one byte would miss matches
    // and letters are stepped through singly. The patterns Parse passes begin with "%", "-" or "<"
    // and take the memchr way.
    const bool firstIsLetter = IsLetter(first);
    THTMLPos i = From;
    while (i <= lastStart) {
        // Jump to the next candidate for the first byte; memchr is much faster than a byte loop.
        if (!firstIsLetter) {
            const void* hit = std::memchr(Data + i, first, std::size_t(lastStart - i + 1));
            if (!hit)
                return -1;
            i = static_cast<const char*>(hit) - Data;
        } else if (LowerAscii(Data[i]) != first) {
            ++i;
            continue;
        }
        THTMLPos j = 1;
        while (j < m && LowerAscii(Data[i + j]) == LowerAscii(Pattern[std::size_t(j)]))
            ++j;
        if (j == m)
            return i;
        ++i;
    }
    return -1;
}

THTMLPos PosChar(char Ch, const char* Data, THTMLPos Len, THTMLPos From) {
    if (From >= Len)
        return -1;
    From = std::max<THTMLPos>(From, 0);
    const void* hit = std::memchr(Data + From, Ch, std::size_t(Len - From));
    return hit ? static_cast<const char*>(hit) - Data : -1;
}

namespace {
// First position from From on where `found` holds, skipping quoted runs; -1 when none.
template <typename Pred>
THTMLPos PosOutsideQuotes(Pred found, const char* Data, THTMLPos Len, THTMLPos From) {
    if (From >= Len)
        return -1;
    // Zero means outside quotes, which is assumed for From itself: a search begun inside a quoted
    // run would take its closing quote for an opening one. Otherwise this holds the opening
    // character, so an apostrophe within double quotes closes nothing.
    char quote = 0;
    for (THTMLPos i = std::max<THTMLPos>(From, 0); i < Len; ++i) {
        const char c = Data[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (found(c)) {
            return i;
        } else if (IsQuote(c)) {
            quote = c;
        }
    }
    return -1;
}
} // namespace

THTMLPos PosCharOutsideQuotes(char Ch, const char* Data, THTMLPos Len, THTMLPos From) {
    return PosOutsideQuotes([Ch](char c) { return c == Ch; }, Data, Len, From);
}

THTMLPos PosSpaceOutsideQuotes(const char* Data, THTMLPos Len, THTMLPos From) {
    return PosOutsideQuotes([](char c) { return IsSpace(c); }, Data, Len, From);
}

THTMLPos SkipSpaces(const char* Data, THTMLPos Len, THTMLPos From) {
    if (From < 0 || From >= Len)
        return -1;
    for (THTMLPos i = From; i < Len; ++i)
        if (!IsSpace(Data[i]))
            return i;
    return -1;
}

THTMLPos SkipSpacesBack(const char* Data, THTMLPos Len, THTMLPos From) {
    if (From < 0 || From >= Len)
        return -1;
    for (THTMLPos i = From; i >= 0; --i)
        if (!IsSpace(Data[i]))
            return i;
    return -1;
}

bool IsHTML(const char* Data, THTMLPos Len) {
    // One pass over the "<" signs instead of three searches of the whole text.
    if (Len <= 0)
        return false;
    const char* p = Data;
    const char* const end = Data + Len;
    // After a "<" in the last byte p equals end, and memchr over zero bytes returns null, which
    // ends the loop.
    while ((p = static_cast<const char*>(std::memchr(p, '<', std::size_t(end - p))))) {
        ++p;
        const std::string_view rest(p, std::size_t(end - p));
        if (StartsWithNoCase(rest, "html") || StartsWithNoCase(rest, "script") ||
            StartsWithNoCase(rest, "body"))
            return true;
    }
    return false;
}

// ---- items ----

std::string_view THTMLItem::View() const {
    // A negative length does occur: AddTag gives the comment "<!-->" the length 4 - 6 = -2, which
    // reads as empty.
    if (!FSource || FLength <= 0 || FStart < 0)
        return {};
    const auto size = THTMLPos(FSource->size());
    if (FStart >= size)
        return {};
    return std::string_view(*FSource).substr(std::size_t(FStart),
                                             std::size_t(std::min(FLength, size - FStart)));
}

THTMLTag::THTMLTag(const std::string* source, THTMLPos start, THTMLPos length,
                   THTMLParseErrorEvent onParseError)
    : THTMLItem(source, start, length), OnParseError(std::move(onParseError)) {}

// Walks the tag text once, each round taking one "key=value" and leaving w on the white space
// after it. For the text a href="x" b the name ends at 1, the first key is 2 to 5, the "=" is at
// 6, the value without its quotes is the byte at 8, and w becomes 10; the next round finds no "="
// and stores b as a key alone.
void THTMLTag::ParseTag() {
    const std::string* const source = Source();
    const std::string_view whole = View();
    const char* const t = whole.data();
    const auto len = THTMLPos(whole.size());
    const THTMLPos base = Start();
    // Positions below are relative to the tag text; ranges are stored relative to the source.
    const auto range = [&](THTMLPos from, THTMLPos count) {
        return THTMLItem(source, base + from, count);
    };

    Params.clear();
    THTMLPos w = PosSpaceOutsideQuotes(t, len, 0);
    FNameLength = w < 0 ? len : w;
    if (w < 0)
        return;
    for (;;) {
        const THTMLPos k = SkipSpaces(t, len, w + 1);
        if (k < 0)
            return;
        const THTMLPos e = PosCharOutsideQuotes('=', t, len, k);
        // With no "=" left, all that remains, less trailing white space, becomes the key of one
        // last parameter whose Value has no range.
        if (e < 0) {
            Params.push_back({range(k, SkipSpacesBack(t, len, len - 1) - k + 1), THTMLItem()});
            return;
        }
        THTMLPos s = SkipSpaces(t, len, e + 1);
        // Nothing follows the "=": the value becomes an empty range at the end of the tag. It
        // still has a source, so HasRange tells "key=" from a bare key.
        if (s < 0)
            s = len;
        THTMLPos f = PosSpaceOutsideQuotes(t, len, s);
        if (f < 0)
            f = len;
        THTMLPos valueStart = s, valueEnd = f;
        if (valueStart < valueEnd && IsQuote(t[valueStart]))
            ++valueStart;
        // The opening quote is already skipped, so the test of valueStart against valueEnd keeps a
        // value of one lone quote from getting a negative length.
        if (valueStart < valueEnd && IsQuote(t[valueEnd - 1]))
            --valueEnd;
        // When the "=" stands at k itself, the backward search runs over the white space into the
        // tag name or the previous parameter and ends below k, which marks a missing key.
        const THTMLPos j = SkipSpacesBack(t, len, e - 1);
        if (j >= k) {
            Params.push_back({range(k, j - k + 1), range(valueStart, valueEnd - valueStart)});
        } else if (OnParseError) {
            std::string fragment;
            fragment.reserve(whole.size() + 2);
            fragment.append("<").append(whole).append(">");
            OnParseError("key not defined in tag", fragment);
        }
        w = f;
    }
}

// ---- parser ----

THTMLParser::THTMLParser() = default;

// Leaves Stream and Markup alone, since Parse calls this before it reads them.
void THTMLParser::Clear() {
    Items.clear();
    FTexts.Clear();
    FComments.Clear();
    FServerScripts.Clear();
    FTags.Clear();
    FStart = 0;
    FEnd = 0;
    // One before the first byte, so that the first text item starts at 0.
    FLastEnd = -1;
    // The last tag is gone with the items; a stale "script" would swallow the next input.
    LastTagName.clear();
}

void THTMLParser::ReportError(std::string_view error, THTMLPos fragmentStart) {
    if (!OnParseError)
        return;
    const std::string_view data(Stream);
    OnParseError(error, data.substr(std::min(std::size_t(fragmentStart), data.size())));
}

// The text lies strictly between FLastEnd and FStart, so both must be set before the call.
// Adjacent tags such as "<b><i>" give n = 0 and no item.
void THTMLParser::AddText() {
    const THTMLPos n = FStart - FLastEnd - 1;
    if (n > 0)
        Items.push_back(FTexts.Add(&Stream, FLastEnd + 1, n));
}

void THTMLParser::AddTag() {
    const char* const data = Stream.data();
    const THTMLPos n = FEnd - FStart;
    // FEnd is on the closing ">", so n is one less than the length of the markup. "<>" gives 1 and
    // makes no item, but the positions below still move past it.
    if (n > 1) {
        if (data[FStart + 1] == '%') {
            // Drops two bytes at each end: "<%a%>" has n = 4, so the item starts at the third byte
            // and is 4 - 3 = 1 long.
            Items.push_back(FServerScripts.Add(&Stream, FStart + 2, n - 3));
        } else if (n >= 4 && std::memcmp(data + FStart + 1, "!--", 3) == 0) {
            Items.push_back(FComments.Add(&Stream, FStart + 4, n - 6));
        } else {
            THTMLTag* tag = FTags.Add(&Stream, FStart + 1, n - 1, OnParseError);
            // Must come before Name(), whose length is 0 until the tag is parsed.
            tag->ParseTag();
            const std::string_view name = tag->Name().View();
            LastTagName.assign(name.data(), name.size());
            Items.push_back(tag);
        }
    }
    // Leaves FStart on the closing character, not on a "<", so the next round of Parse goes to the
    // text search from FEnd + 1.
    FStart = FEnd;
    FLastEnd = FEnd;
}

void THTMLParser::Parse() {
    Clear();
    const char* const data = Stream.data();
    const auto size = THTMLPos(Stream.size());
    if (size == 0)
        return;
    if (!Markup && !IsHTML(data, size)) {
        // With FLastEnd still -1 this makes AddText cover the whole input from 0.
        FStart = size;
        AddText();
        return;
    }
    // Every search starts where the previous piece of markup ended, so this is one pass.
    for (;;) {
        // On the first round FStart and FEnd are both 0. If the input does not open with "<", the
        // searches below may start at 1, because byte 0 has just been ruled out.
        if (data[FStart] == '<') {
            if (FStart + 1 < size && data[FStart + 1] == '%') {
                // The match is on the "%", so 1 is added to reach the ">". A failed search stays
                // -1 for the check below.
                FEnd = PosText("%>", data, size, FStart + 2);
                if (FEnd > 0)
                    FEnd += 1;
            } else if (FStart + 3 < size && std::memcmp(data + FStart + 1, "!--", 3) == 0) {
                FEnd = PosText("-->", data, size, FStart + 2);
                if (FEnd > 0)
                    FEnd += 2;
            } else {
                // A ">" inside a quoted value does not end the tag, as in <a title="x>y">.
                FEnd = PosCharOutsideQuotes('>', data, size, FStart + 1);
            }
            if (FEnd < 0) {
                ReportError("> not found", FStart);
                return;
            }
            AddTag();
            continue;
        }
        // Script and style contents are text up to their end tag, "<" signs and comments included.
        if (EqualsNoCase(LastTagName, "script")) {
            // Stops on the "<" of the end tag, which the next round reads as a tag named
            // "/script"; that replaces LastTagName and ends the script mode.
            FStart = PosText("</script", data, size, FEnd + 1);
            if (FStart < 0) {
                ReportError("</script> not match", FEnd + 1);
                return;
            }
        } else if (EqualsNoCase(LastTagName, "style")) {
            FStart = PosText("</style", data, size, FEnd + 1);
            if (FStart < 0) {
                ReportError("</style> not match", FEnd + 1);
                return;
            }
        } else {
            FStart = PosChar('<', data, size, FEnd + 1);
            if (FStart < 0) {
                FStart = size;
                AddText();
                return;
            }
        }
        AddText();
    }
}

} // namespace ui
