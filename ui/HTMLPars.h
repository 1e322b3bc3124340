#pragma once
// A flat tokenizer for markup: text runs, tags, comments and server-script blocks in
// document order. No tree, no nesting checks, no character references decoded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// A position or length in the parser's input; 64-bit so that no input size overflows it.
using THTMLPos = std::int64_t;

// Error event: the error text and the fragment of the input it concerns.
using THTMLParseErrorEvent = std::function<void(std::string_view error, std::string_view fragment)>;

// A range of a source buffer. Its text is copied out only when asked for, so the item is
// meaningful only while the source holds the same bytes.
class THTMLItem {
public:
    // An item without a range: its text is empty.
    THTMLItem() = default;
    // The `length` bytes of `*source` from `start`.
    THTMLItem(const std::string* source, THTMLPos start, THTMLPos length)
        : FSource(source), FStart(start), FLength(length) {}
    virtual ~THTMLItem() = default;
    THTMLItem(const THTMLItem&) = default;
    THTMLItem& operator=(const THTMLItem&) = default;

    // Whether the item refers to a range of its source.
    bool HasRange() const { return FSource != nullptr; }
    // Start position of the range in the source.
    THTMLPos Start() const { return FStart; }
    // Length of the range; 0 or less means an empty text.
    THTMLPos Length() const { return FLength; }
    // The bytes of the range without copying (clipped to the source's current size).
    std::string_view View() const;
    // A copy of the bytes of the range.
    std::string Text() const { return std::string(View()); }
    // The buffer the range refers to; null for an item without a range.
    const std::string* Source() const { return FSource; }

private:
    const std::string* FSource = nullptr;
    THTMLPos FStart = 0;
    THTMLPos FLength = 0;
};

// Characters between two pieces of markup, or before the first or after the last.
class THTMLText final : public THTMLItem {
public:
    using THTMLItem::THTMLItem;
};

// The inside of a comment, between "<!--" and "-->".
class THTMLComment final : public THTMLItem {
public:
    using THTMLItem::THTMLItem;
};

// The inside of a server-script block, between "<%" and "%>".
class THTMLServerScript final : public THTMLItem {
public:
    using THTMLItem::THTMLItem;
};

// One parameter of a tag; `Value` has no range when the parameter has no "=".
struct THTMLParam {
    THTMLItem Key;
    THTMLItem Value;
};

// A tag: its name, its whole text between "<" and ">", and its parameters in order. The
// tag's own range is its raw text; the name is a prefix of it, so neither is stored twice.
class THTMLTag final : public THTMLItem {
public:
    // A tag over the given range of the source, reporting through `onParseError`.
    THTMLTag(const std::string* source, THTMLPos start, THTMLPos length,
             THTMLParseErrorEvent onParseError);

    // Copied from the parser when the tag is made; may be unset.
    THTMLParseErrorEvent OnParseError;
    // The parameters in the order found.
    std::vector<THTMLParam> Params;

    // The tag text up to the first white space outside quotes ("/name" for an end tag).
    THTMLItem Name() const { return THTMLItem(Source(), Start(), FNameLength); }
    // The whole text between "<" and ">".
    THTMLItem Raw() const { return THTMLItem(Source(), Start(), Length()); }

    // Splits this tag's range into name and parameters; reports "key not defined in tag"
    // for a "=" with no key before it and skips that parameter.
    void ParseTag();

private:
    THTMLPos FNameLength = 0;
};

// Keeps items of one class at fixed addresses, allocated a block at a time: one heap
// allocation per item would cost more than the parse itself.
template <class T>
class THTMLItemPool {
public:
    // Makes an item in place; its address stays valid until Clear.
    template <class... Args>
    T* Add(Args&&... args) {
        if (FBlocks.empty() || FBlocks.back().size() == FBlocks.back().capacity()) {
            FBlocks.emplace_back();
            FBlocks.back().reserve(kBlockItems);
        }
        return &FBlocks.back().emplace_back(std::forward<Args>(args)...);
    }
    // Frees every item.
    void Clear() { FBlocks.clear(); }

private:
    static constexpr std::size_t kBlockItems = 256;
    std::vector<std::vector<T>> FBlocks; // a block never grows past its reserve, so never moves
};

// Splits `Stream` into `Items`. Fill `Stream`, call `Parse`, then walk `Items`, testing
// each item's class. Items point into `Stream`, so the parser cannot be copied or moved.
class THTMLParser {
public:
    THTMLParser();
    THTMLParser(const THTMLParser&) = delete;
    THTMLParser& operator=(const THTMLParser&) = delete;

    // Optional; errors pass unnoticed when it is not set.
    THTMLParseErrorEvent OnParseError;
    // The name of the last tag item made.
    std::string LastTagName;
    // The items in document order: THTMLText, THTMLComment, THTMLServerScript or THTMLTag.
    // The parser owns them; the pointers are valid until the next Parse or Clear.
    std::vector<THTMLItem*> Items;
    // The input bytes.
    std::string Stream;
    // The input is known to be markup (an HTML part): it is tokenized even without an html,
    // script or body start tag.
    bool Markup = false;

    // Tokenizes the whole of `Stream` into `Items`, freeing earlier items first. Unless
    // `Markup` is set, a text without "<html", "<script" or "<body" (any case) becomes one
    // single text item. An
    // unclosed "<", script or style element ends the parse with an error report, keeping
    // the items found before it.
    void Parse();
    // Frees every item and resets the scan positions and LastTagName.
    void Clear();

private:
    void AddText();
    void AddTag();
    void ReportError(std::string_view error, THTMLPos fragmentStart);

    THTMLPos FStart = 0;    // scan position
    THTMLPos FEnd = 0;      // the closing character of the last markup
    THTMLPos FLastEnd = -1; // the next text item begins after this position
    THTMLItemPool<THTMLText> FTexts;
    THTMLItemPool<THTMLComment> FComments;
    THTMLItemPool<THTMLServerScript> FServerScripts;
    THTMLItemPool<THTMLTag> FTags;
};

// Search routines over Data[0, Len): each returns a position or -1, and -1 when From is not
// below Len. A negative From counts as 0 unless said otherwise.

// First occurrence of `Pattern` at or after From; letters a-z compared without regard to
// case, other bytes exactly; -1 for an empty pattern.
THTMLPos PosText(std::string_view Pattern, const char* Data, THTMLPos Len, THTMLPos From);
// First position at or after From holding Ch.
THTMLPos PosChar(char Ch, const char* Data, THTMLPos Len, THTMLPos From);
// First position at or after From holding Ch outside quoted sections (a double quote or
// apostrophe opens one, the same character closes it); -1 also when a quote stays open.
THTMLPos PosCharOutsideQuotes(char Ch, const char* Data, THTMLPos Len, THTMLPos From);
// First white space (tab, LF, CR, space) at or after From outside quoted sections; -1 as above.
THTMLPos PosSpaceOutsideQuotes(const char* Data, THTMLPos Len, THTMLPos From);
// First position at or after From that is not white space; -1 also for From below 0.
THTMLPos SkipSpaces(const char* Data, THTMLPos Len, THTMLPos From);
// Last position at or before From that is not white space; -1 also for From below 0.
THTMLPos SkipSpacesBack(const char* Data, THTMLPos Len, THTMLPos From);
// True when "<html", "<script" or "<body" occurs anywhere, in any letter case.
bool IsHTML(const char* Data, THTMLPos Len);

} // namespace ui
