/*
 * Turns a fixed table of mail templates into complete messages for a mailbox. DemoMessages walks
 * the table in order: for each entry it counts back from `now`, has MailDate write that moment as
 * a mail date, puts it in place of the date markers and finally gives the lines their CR LF ends.
 * Nothing is kept between calls and the clock is not read here. Order and ids come straight from
 * the table; no step sorts or checks them.
 */
#include "app/demo/DemoMessages.h"

#include <QLocale>

#include <cstdlib>
#include <string_view>

namespace demo {

namespace {

// A message as it is written here: LF line ends and "{DATE}" where its date goes.
struct TTemplate {
    // Must differ from entry to entry: the POP3 server removes by id, so two messages sharing one
    // would be deleted together. It also has to stay free of spaces, because UIDL sends it as the
    // last word of a line.
    const char* UniqueId;
    // Has to fall from entry to entry, since the table order is taken as the age order. 26 * 60 +
    // 5 is 1565 minutes, so the first message is a day, two hours and five minutes old.
    int MinutesAgo;
    // A view of a string literal, which lives as long as the program. The first header follows the
    // opening bracket directly: a line break there would put an empty line in front, and an empty
    // line ends the header block.
    std::string_view Text;
};

// Oldest first, as a mailbox lists them. Bodies are what mailers of the home systems send:
// 8-bit UTF-8, quoted-printable windows-1250, base64 attachments, markup without any
// Content-Type at all.
constexpr TTemplate kTemplates[] = {
    {"drelvan-demo-0001-vyuctovani", 26 * 60 + 5, R"(Return-Path: <sprava@korunni12.example>
Received: from mail.korunni12.example (mail.korunni12.example [192.0.2.25])
	by mx.firma.example with ESMTP id 4QF2a1; {DATE}
From: =?windows-1250?Q?Spr=E1va_budovy?= <sprava@korunni12.example>
To: novak@firma.example
Subject: =?windows-1250?Q?Vy=FA=E8tov=E1n=ED_slu=9Eeb_za_listopad?=
Date: {DATE}
Message-ID: <20261214.vyuctovani.7731@korunni12.example>
MIME-Version: 1.0
Content-Type: text/plain; charset=windows-1250
Content-Transfer-Encoding: quoted-printable
X-Mailer: Microsoft Outlook Express 6.00.2900.5931

V=E1=9Een=ED n=E1jemn=EDci,

zas=EDl=E1me vy=FA=E8tov=E1n=ED slu=9Eeb za listopad 2026. Z=E1lohy na teplo
a vodu z=F9st=E1vaj=ED beze zm=ECny, elekt=F8ina spole=E8n=FDch prostor
stoupla o 4 %.

P=F8eplatky vrac=EDme do 15. ledna na =FA=E8et uveden=FD ve smlouv=EC.

S pozdravem
Spr=E1va budovy Korunn=ED 12
)"},
    {"drelvan-demo-0002-objednavka", 3 * 60 + 35, R"(Return-Path: <objednavky@modra-kniha.example>
From: =?UTF-8?Q?Knihkupectv=C3=AD_U_Modr=C3=A9_knihy?= <objednavky@modra-kniha.example>
To: =?UTF-8?Q?Petr_Nov=C3=A1k?= <novak@firma.example>
Subject: =?UTF-8?Q?Objedn=C3=A1vka_=C4=8D._2026-1184_byla_odesl=C3=A1na?=
Date: {DATE}
Message-ID: <order-2026-1184.shipped@modra-kniha.example>
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="----=_alt_2026_1184"

------=_alt_2026_1184
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: 8bit

Dobrý den,

vaše objednávka č. 2026-1184 byla dnes předána dopravci.

  Zdeněk Svěrák: Po strništi bos       1x   329 Kč
  Karel Čapek: Povídky z jedné kapsy   1x   249 Kč
  Doprava                                    69 Kč
  Celkem                                    647 Kč

Zásilku můžete sledovat na https://modra-kniha.example/zasilka/2026-1184

Děkujeme za nákup!
Knihkupectví U Modré knihy

------=_alt_2026_1184
Content-Type: text/html; charset=UTF-8
Content-Transfer-Encoding: 8bit

<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Objednávka odeslána</title>
<style>td { padding: 2px 8px; } .sum { font-weight: bold; }</style></head>
<body>
<p>Dobrý den,</p>
<p>vaše objednávka <b>č.&nbsp;2026-1184</b> byla dnes předána dopravci.</p>
<table>
<tr><td>Zdeněk Svěrák: Po strništi bos</td><td>1x</td><td>329&nbsp;Kč</td></tr>
<tr><td>Karel Čapek: Povídky z jedné kapsy</td><td>1x</td><td>249&nbsp;Kč</td></tr>
<tr><td>Doprava</td><td></td><td>69&nbsp;Kč</td></tr>
<tr class="sum"><td>Celkem</td><td></td><td>647&nbsp;Kč</td></tr>
</table>
<p>Zásilku můžete <a href="https://modra-kniha.example/zasilka/2026-1184">sledovat
zde</a>.</p>
<p>Děkujeme za nákup!<br>Knihkupectví U&nbsp;Modré knihy</p>
</body></html>

------=_alt_2026_1184--
)"},
    {"drelvan-demo-0003-skoleni", 2 * 60 + 10, R"(Return-Path: <personalni@firma.example>
From: =?UTF-8?Q?Person=C3=A1ln=C3=AD_odd=C4=9Blen=C3=AD?= <personalni@firma.example>
To: zamestnanci@firma.example
Subject: =?UTF-8?Q?Pozv=C3=A1nka:_=C5=A1kolen=C3=AD_bezpe=C4=8Dnosti_pr=C3=A1ce?=
Date: {DATE}
Message-ID: <skoleni-bozp-2026-12@firma.example>
X-Mailer: Intranet Oznameni 2.1

<html>
<head><title>Pozvánka na školení</title>
<style type="text/css">h2 { color: #1f4e8c; }</style>
<script type="text/javascript">var sledovani = "nic";</script>
</head>
<body bgcolor="#ffffff">
<h2>Pozvánka na školení bezpečnosti práce</h2>
<p>Milé kolegyně, milí kolegové,</p>
<p>každoroční školení BOZP a požární ochrany proběhne ve
<b>čtvrtek v&nbsp;9:00</b> ve velké zasedačce.</p>
<ul>
<li>délka: asi 90 minut</li>
<li>s sebou: služební průkaz</li>
<li>účast je povinná &ndash; kdo nemůže, ať se ozve předem</li>
</ul>
<p>Děkujeme,<br>
Personální oddělení</p>
</body>
</html>
)"},
    {"drelvan-demo-0004-logo", 47, R"(Return-Path: <tomas.horak@firma.example>
From: =?UTF-8?Q?Tom=C3=A1=C5=A1_Hor=C3=A1k?= <tomas.horak@firma.example>
To: =?UTF-8?Q?Petr_Nov=C3=A1k?= <novak@firma.example>
Subject: =?UTF-8?B?TsOhdnJoIG5vdsOpaG8gbG9nYSDigJMgcHJvc8OtbSBvIG7DoXpvcg==?=
Date: {DATE}
Message-ID: <a81f3c02-logo@firma.example>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=_logo_navrh_01"
User-Agent: Mozilla Thunderbird

This is a multi-part message in MIME format.

--=_logo_navrh_01
Content-Type: text/plain; charset=UTF-8; format=flowed
Content-Transfer-Encoding: 8bit

Ahoj Petře,

posílám první návrh ikony pro Drelvan (obálka v našich barvách).
Dej mi prosím do pátku vědět, jestli se ti líbí, ať to stihneme
do tiskovin.

Tomáš

--=_logo_navrh_01
Content-Type: image/png; name="logo-navrh.png"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="logo-navrh.png"

iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAASklEQVR42mN48eEXVRDDqEEDYZC8
Xw8ZCLtB/1EBRCkmG1kBYYMwtWEKEjAIq+W4nIkvjP4TAUgLI2KMGzVowA2iThYZLY+GjkEAnI3v
/HLpHNUAAAAASUVORK5CYII=

--=_logo_navrh_01--
)"},
    {"drelvan-demo-0005-porada", 12, R"(Return-Path: <jana.dvorakova@firma.example>
From: =?UTF-8?Q?Jana_Dvo=C5=99=C3=A1kov=C3=A1?= <jana.dvorakova@firma.example>
To: =?UTF-8?Q?Petr_Nov=C3=A1k?= <novak@firma.example>
Subject: =?UTF-8?Q?Porada_v_=C3=BAter=C3=BD_se_p=C5=99esouv=C3=A1_na_14:00?=
Date: {DATE}
Message-ID: <5c9e1b7a.porada@firma.example>
MIME-Version: 1.0
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: 8bit

Ahoj Petře,

úterní porada se přesouvá z 10:00 na 14:00, zasedačka ve 3. patře
zůstává. Program:

 1. stav projektu Drelvan (Tomáš)
 2. rozpočet na příští čtvrtletí
 3. různé

...a prosím vezmi s sebou poznámky z minula.

Díky,
Jana
)"},
    {"drelvan-demo-0006-vyprodej", 6, R"(Return-Path: <akce@levne-zbozi.example>
From: Super AKCE <akce@levne-zbozi.example>
To: novak@firma.example
Subject: =?UTF-8?B?VsOdUFJPREVKISBTbGV2eSBhxb4gOTAgJSBqZW4gZG5lcw==?=
Date: {DATE}
Message-ID: <blast-88412@levne-zbozi.example>
MIME-Version: 1.0
Content-Type: text/html; charset=UTF-8
Content-Transfer-Encoding: quoted-printable

<html><body>
<h1 style=3D"color:red">V=C3=9DPRODEJ!!!</h1>
<p>Jen dnes slevy a=C5=BE <b>90&nbsp;%</b> na v=C5=A1echno zbo=C5=BE=C3=AD=
. Nev=C3=A1hejte!</p>
<p><a href=3D"https://levne-zbozi.example/vyprodej">Nakupovat</a></p>
</body></html>
)"},
};

// Copies `text` piece by piece, with `value` for each `token`. The search goes on behind the token
// in the source, so an inserted value is not searched again. `token` must not be empty, as the
// position would then never advance. The first template holds the marker twice, in Received and in
// Date, and both get the same time.
std::string Replaced(std::string_view text, std::string_view token, const std::string& value) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(token, from)) != std::string_view::npos;
         from = at + token.size()) {
        out.append(text.substr(from, at - from));
        out.append(value);
    }
    out.append(text.substr(from));
    return out;
}

// Mail travels with CR LF line ends.
std::string WithCrLf(std::string_view text) {
    std::string out;
    // Room for one added CR per 32 characters, 100 for a text of 3200. This is only a guess that
    // saves reallocations; shorter lines make the string grow.
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        // Expects bare LF in the input: a line that already ended in CR LF would come out as CR CR
        // LF.
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

} // namespace

std::string MailDate(const QDateTime& when) {
    // Seconds to whole minutes, with the sign kept: 3600 becomes 60, and -12600 becomes -210.
    const int offset = when.offsetFromUtc() / 60;
    // Hours and minutes are taken from the absolute value, since the sign is written once in
    // front. -210 gives 3 and 30, so the zone reads "-0330"; dividing the negative number would
    // give -3 and -30.
    const int hours = std::abs(offset) / 60;
    const int minutes = std::abs(offset) % 60;
    // Both numbers are filled with zeros to two digits, because the zone has four: 60 minutes give
    // "+0100", and an offset of zero gives "+0000".
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(hours, 2, 10, QLatin1Char('0'))
                             .arg(minutes, 2, 10, QLatin1Char('0'));
    // Day and month names are English in mail, whatever the user's locale.
    return (QLocale::c().toString(when, QStringLiteral("ddd, d MMM yyyy hh:mm:ss")) +
            QLatin1Char(' ') + zone)
        .toStdString();
}

std::vector<TDemoMessage> DemoMessages(const QDateTime& now) {
    std::vector<TDemoMessage> messages;
    for (const TTemplate& t : kTemplates) {
        // 60LL makes the product 64 bits wide, as addSecs takes it. MailDate asks the shifted time
        // for its offset, so a message from before a clock change carries the offset of its own
        // moment. With `now` at 09:05, an entry of 12 minutes is dated 08:53.
        const std::string date = MailDate(now.addSecs(-60LL * t.MinutesAgo));
        messages.push_back({t.UniqueId, WithCrLf(Replaced(t.Text, "{DATE}", date))});
    }
    return messages;
}

} // namespace demo
