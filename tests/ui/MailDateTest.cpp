// Date headers as points in time, in the forms senders write them.
#include "ui/MailDate.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <ctime>

namespace {

// The expected time is the header's time minus its zone offset: 23:30 at -0800 is 07:30 UTC on the
// next day, and 05:15:10 EST, five hours behind, is 10:15:10. A second of 60 is expected as 59.
TEST(MailDate, HeadersNameTheirTime) {
    const struct {
        const char* name;
        const char* header;
        const char* utc; // ISO; empty when the header names no date
    } cases[] = {
        {"usual", "Wed, 16 Dec 2026 05:15:10 +0000", "2026-12-16T05:15:10Z"},
        {"zone east", "Tue, 15 Dec 2026 09:00:00 +0100", "2026-12-15T08:00:00Z"},
        {"zone west crosses the day", "Mon, 14 Dec 2026 23:30:00 -0800", "2026-12-15T07:30:00Z"},
        {"no day name", "16 Dec 2026 05:15:10 +0000", "2026-12-16T05:15:10Z"},
        {"no seconds", "16 Dec 2026 05:15 +0000", "2026-12-16T05:15:00Z"},
        {"one-digit day and hour, doubled blanks", "Wed,  6 Dec 2026  5:15:10 +0000", "2026-12-06T05:15:10Z"},
        {"no blank after the comma", "Wed,16 Dec 2026 05:15:10 +0000", "2026-12-16T05:15:10Z"},
        {"month in other case", "16 DEC 2026 05:15:10 +0000", "2026-12-16T05:15:10Z"},
        // Obsolete but still sent by old mailers.
        {"zone name GMT", "16 Dec 2026 05:15:10 GMT", "2026-12-16T05:15:10Z"},
        {"zone name EST", "16 Dec 2026 05:15:10 EST", "2026-12-16T10:15:10Z"},
        {"comment after the zone", "Wed, 16 Dec 2026 05:15:10 +0000 (UTC)", "2026-12-16T05:15:10Z"},
        {"two-digit year", "Wed, 16 Dec 26 05:15:10 +0000", "2026-12-16T05:15:10Z"},
        {"two-digit year of the last century", "Thu, 31 Dec 98 23:59:59 +0000", "1998-12-31T23:59:59Z"},
        {"no zone reads as UTC", "16 Dec 2026 05:15:10", "2026-12-16T05:15:10Z"},
        {"unknown zone reads as UTC", "16 Dec 2026 05:15:10 XYZ", "2026-12-16T05:15:10Z"},
        {"leap second", "31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:59Z"},
        {"empty", "", ""},
        {"words", "včera odpoledne", ""},
        {"no time", "16 Dec 2026", ""},
        {"day out of range", "31 Feb 2026 05:15:10 +0000", ""},
        {"hour out of range", "16 Dec 2026 25:15:10 +0000", ""},
        {"unknown month", "16 Foo 2026 05:15:10 +0000", ""},
        {"number too long", "16 Dec 202612 05:15:10 +0000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime when = ui::ParseMailDate(c.header);
        // An empty expectation means the header must be rejected as a whole, not read in part.
        if (*c.utc == '\0') {
            EXPECT_FALSE(when.isValid());
            continue;
        }
        // A failure here leaves the whole test, so the cases after it do not run.
        ASSERT_TRUE(when.isValid());
        // Converted to UTC first, so the comparison does not depend on the zone the result is kept
        // in.
        EXPECT_EQ(when.toUTC().toString(Qt::ISODate), QString::fromLatin1(c.utc));
    }
}

TEST(MailDate, ShownInLocalTimeInCzechForm) {
    const QByteArray zone = qgetenv("TZ");
    // Fixes the zone, so the expected texts hold on a machine set to any other. The variable
    // belongs to the whole process, hence the saved value; tzset makes the C library read it
    // again.
    qputenv("TZ", "Europe/Prague");
    ::tzset();
    // Prague is one hour ahead of UTC in December, so 05:15 shows as 6:15, and two in July, so
    // 22:05 becomes 0:05 on the next day. EXPECT, unlike ASSERT, lets the restoring below run
    // after a failure.
    EXPECT_EQ(ui::FormatMailDate(ui::ParseMailDate("Wed, 16 Dec 2026 05:15:10 +0000")), "16. 12. 2026 6:15");
    EXPECT_EQ(ui::FormatMailDate(ui::ParseMailDate("1 Jul 2026 22:05:00 +0000")), "2. 7. 2026 0:05")
        << "summer time, the next day";
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is removed again.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    ::tzset();
}

} // namespace
