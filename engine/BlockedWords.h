#pragma once
// Blocked words against a message's sender and subject, compared as text: the header fields
// decoded whatever charset and encoded words they came in, the word from its windows-1250
// record, both case-folded, so "výprodej" catches "VÝPRODEJ" in UTF-8 as in windows-1250.
#include "engine/Accounts.h"

#include <QString>

namespace engine {

// The caseless form of a text (Unicode case folding, composed), for comparisons.
QString CaselessText(const QString& text);

// Whether an enabled word of the list occurs in `caselessText` (a CaselessText). The list ends
// at its first empty word; an empty text matches nothing.
bool ListMatches(const TBlockedWord (&list)[BlockedWordCount], const QString& caselessText);

} // namespace engine
