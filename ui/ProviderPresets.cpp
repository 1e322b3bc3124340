/*
 * Turns the JSON list of mail providers compiled into the program into preset records and finds
 * one by the domain of an e-mail address. ProviderPresets reads the resource on its first call,
 * lets ParseProviderPresets convert and check it, logs each problem as a warning and keeps the
 * list for the rest of the run. PresetForAddress searches whichever list it is given and relies on
 * the parser having put the domains in lower case.
 */
#include "ui/ProviderPresets.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtGlobal>

#include <optional>

namespace ui {

namespace {

const QString kDataFile = QStringLiteral(":/providers.json");

// A data file larger than this is no list of providers.
constexpr qint64 kMaxDataFile = 256 * 1024;

// The comparison is exact, so the caller passes the word trimmed and in lower case. An entry
// without the key reads as an empty word and gets Auto; nullopt marks a word that is not known.
std::optional<engine::TSecurity> SecurityNamed(const QString& word) {
    if (word.isEmpty() || word == u"auto") return engine::TSecurity::Auto;
    if (word == u"ssl") return engine::TSecurity::ImplicitTls;
    if (word == u"starttls") return engine::TSecurity::StartTls;
    if (word == u"none") return engine::TSecurity::None;
    return std::nullopt;
}

} // namespace

// A bad entry costs only itself, while a document that is not a JSON object gives an empty list. A
// missing "providers" array also gives an empty list, with no problem reported.
QList<TProviderPreset> ParseProviderPresets(const QByteArray& json, QStringList* problems) {
    QList<TProviderPreset> presets;
    const auto problem = [problems](const QString& text) {
        if (problems != nullptr) problems->append(text);
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        problem(QStringLiteral("not a JSON object: %1").arg(error.errorString()));
        return presets;
    }
    const QJsonArray providers = document.object().value(u"providers").toArray();
    for (qsizetype i = 0; i < providers.size(); ++i) {
        const QJsonObject entry = providers[i].toObject();
        TProviderPreset preset;
        preset.Name = entry.value(u"name").toString().trimmed();
        for (const QJsonValue domain : entry.value(u"domains").toArray()) {
            const QString text = domain.toString().trimmed().toLower();
            if (!text.isEmpty()) preset.Domains << text;
        }
        preset.Server = entry.value(u"server").toString().trimmed();
        // A missing port, or one that is not a whole number, becomes 0, which the range check
        // below refuses for an entry with a server.
        const int port = entry.value(u"port").toInt(0);
        const std::optional<engine::TSecurity> security =
            SecurityNamed(entry.value(u"security").toString().trimmed().toLower());
        preset.LoginIsAddress = entry.value(u"login").toString() == u"address";
        preset.Note = entry.value(u"note").toString().trimmed();
        if (preset.Name.isEmpty() || preset.Domains.isEmpty()) {
            problem(QStringLiteral("provider %1: no name or no domain").arg(i));
            continue;
        }
        // Without a server the port is not checked, so an entry that carries only a note passes
        // with port 0.
        if (!preset.Server.isEmpty() && (port < 1 || port > 65535)) {
            problem(QStringLiteral("%1: port out of range").arg(preset.Name));
            continue;
        }
        if (!security) {
            problem(QStringLiteral("%1: unknown security").arg(preset.Name));
            continue;
        }
        preset.Port = std::uint16_t(port);
        preset.Security = *security;
        presets << preset;
    }
    return presets;
}

const QList<TProviderPreset>& ProviderPresets() {
    // The static is initialised by the first call alone, so a file that could not be read stays an
    // empty list until the program ends.
    static const QList<TProviderPreset> presets = [] {
        QFile file(kDataFile);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDataFile) {
            qWarning("provider presets: %s cannot be read", qPrintable(kDataFile));
            return QList<TProviderPreset>();
        }
        QStringList problems;
        QList<TProviderPreset> read = ParseProviderPresets(file.readAll(), &problems);
        for (const QString& text : problems)
            qWarning("provider presets: %s", qPrintable(text));
        return read;
    }();
    return presets;
}

const TProviderPreset* PresetForAddress(const QList<TProviderPreset>& presets,
                                        const QString& address) {
    const QString trimmed = address.trimmed();
    const qsizetype at = trimmed.lastIndexOf(u'@');
    if (at <= 0 || at + 1 >= trimmed.size()) return nullptr;
    const QString domain = trimmed.mid(at + 1).toLower();
    // The whole domain must match, so a subdomain is not found under its parent. The first match
    // wins, and the pointer is good only while `presets` lives unchanged.
    for (const TProviderPreset& preset : presets)
        if (preset.Domains.contains(domain)) return &preset;
    return nullptr;
}

} // namespace ui
