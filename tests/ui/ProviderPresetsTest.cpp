// The providers' data file and the lookup by e-mail address.
#include "ui/ProviderPresets.h"

#include <gtest/gtest.h>


namespace {

using engine::TSecurity;
using ui::PresetForAddress;
using ui::ProviderPresets;

TEST(ProviderPresets, TheShippedFileGivesEachAddressItsProvider) {
    const struct {
        const char* address;
        const char* provider; // nullptr: none
        // An empty server with port 0 is expected of a provider that has only a note, as in the
        // Outlook rows; where the provider is nullptr these three fields are not looked at.
        const char* server;
        int port;
        TSecurity security;
    } cases[] = {
        {"jan.novak@seznam.cz", "Seznam.cz", "pop3.seznam.cz", 995, TSecurity::ImplicitTls},
        {"  Jana@Email.CZ ", "Seznam.cz", "pop3.seznam.cz", 995, TSecurity::ImplicitTls},
        {"a@post.cz", "Seznam.cz", "pop3.seznam.cz", 995, TSecurity::ImplicitTls},
        {"a@spoluzaci.cz", "Seznam.cz", "pop3.seznam.cz", 995, TSecurity::ImplicitTls},
        {"someone@gmail.com", "Gmail", "pop.gmail.com", 995, TSecurity::ImplicitTls},
        {"someone@hotmail.com", "Outlook.com, Hotmail, Microsoft 365", "", 0, TSecurity::Auto},
        {"someone@outlook.com", "Outlook.com, Hotmail, Microsoft 365", "", 0, TSecurity::Auto},
        {"someone@example.cz", nullptr, "", 0, TSecurity::Auto},
        {"someone@seznam.cz.example.org", nullptr, "", 0, TSecurity::Auto},
        {"seznam.cz", nullptr, "", 0, TSecurity::Auto},          // no '@'
        {"jan@", nullptr, "", 0, TSecurity::Auto},               // no domain
        {"a@b@seznam.cz", "Seznam.cz", "pop3.seznam.cz", 995, TSecurity::ImplicitTls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ui::TProviderPreset* preset =
            PresetForAddress(ProviderPresets(), QString::fromUtf8(c.address));
        // Rows without a provider must leave here, since everything below reads through the
        // pointer.
        if (c.provider == nullptr) {
            EXPECT_EQ(preset, nullptr);
            continue;
        }
        // A missing preset ends the whole test, not just this row, because the next lines
        // dereference it.
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->Name, QString::fromUtf8(c.provider));
        EXPECT_EQ(preset->Server, QString::fromUtf8(c.server));
        EXPECT_EQ(preset->Port, c.port);
        EXPECT_EQ(preset->Security, c.security);
        EXPECT_FALSE(preset->Note.isEmpty()) << "each provider tells what to know";
    }
    // What the table has no column for: whether the login is the whole address, and the advice on
    // application passwords that the note must carry.
    const ui::TProviderPreset* seznam = PresetForAddress(ProviderPresets(), "a@seznam.cz");
    ASSERT_NE(seznam, nullptr);
    EXPECT_TRUE(seznam->LoginIsAddress);
    EXPECT_TRUE(seznam->Note.contains(QStringLiteral("heslo pro aplikace")));
    const ui::TProviderPreset* gmail = PresetForAddress(ProviderPresets(), "a@gmail.com");
    ASSERT_NE(gmail, nullptr);
    EXPECT_TRUE(gmail->Note.contains(QStringLiteral("POP")));
    EXPECT_TRUE(gmail->Note.contains(QStringLiteral("heslo aplikace")));
}

// Of six entries two survive. An empty name, an empty domain list, port 70000 (above 65535) and an
// unknown security word each cost their entry and add one problem, so 6 - 2 = 4 problems are
// expected. An entry with only a name, a domain and a note is valid.
TEST(ProviderPresets, BadEntriesAreLeftOutAndNamed) {
    const QByteArray json = R"({"providers": [
        {"name": "Good", "domains": ["good.cz"], "server": "pop.good.cz", "port": 110,
         "security": "starttls"},
        {"name": "", "domains": ["noname.cz"]},
        {"name": "No domain", "domains": []},
        {"name": "Bad port", "domains": ["port.cz"], "server": "pop.port.cz", "port": 70000},
        {"name": "Bad security", "domains": ["sec.cz"], "server": "pop.sec.cz", "port": 995,
         "security": "tls1.3"},
        {"name": "Note only", "domains": ["NOTE.cz"], "note": "Jen poznámka."}
    ]})";
    QStringList problems;
    const QList<ui::TProviderPreset> presets = ui::ParseProviderPresets(json, &problems);
    ASSERT_EQ(presets.size(), 2);
    EXPECT_EQ(presets[0].Name, QStringLiteral("Good"));
    EXPECT_EQ(presets[0].Security, TSecurity::StartTls);
    // The entry does not mention the login, so the flag must come out false.
    EXPECT_FALSE(presets[0].LoginIsAddress);
    // Domains are stored in lower case: "NOTE.cz" in the file becomes "note.cz".
    EXPECT_EQ(presets[1].Domains, QStringList{QStringLiteral("note.cz")});
    EXPECT_EQ(problems.size(), 4) << problems.join(u'\n').toStdString();

    // Emptied so that the count below belongs to the second call alone.
    problems.clear();
    // Input that is not JSON at all gives no presets and a single problem for the whole text.
    EXPECT_TRUE(ui::ParseProviderPresets("not json", &problems).isEmpty());
    EXPECT_EQ(problems.size(), 1);
}

} // namespace
