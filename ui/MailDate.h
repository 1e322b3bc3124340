#pragma once
// The Date header of a message as a point in time, shown in the user's local time.
#include <QDateTime>
#include <QString>

#include <string_view>

namespace ui {

/// The time a Date header names (RFC 5322, with the obsolete forms seen in the wild: a
/// two-digit year, a zone name such as "GMT" or "EST", a comment after the zone, any letter
/// case and spacing). No zone, or one that is not known, reads as UTC. Invalid when the text
/// names no date.
QDateTime ParseMailDate(std::string_view header);

/// A message's time in the user's local time, in Czech form ("16. 12. 2026 6:15").
QString FormatMailDate(const QDateTime& when);

} // namespace ui
