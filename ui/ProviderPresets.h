#pragma once
// POP3 settings of mail providers whose servers are documented and stable, kept in a data
// file compiled into the program (resources/providers.json), so that a provider is added
// without code.
#include "engine/ServerTrust.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace ui {

/// One provider of the data file.
struct TProviderPreset {
    QString Name;        ///< as the dialog lists it
    QStringList Domains; ///< lower case: "seznam.cz", "email.cz" ...
    QString Server;      ///< empty: nothing to fill, only the note applies
    std::uint16_t Port = 0;
    engine::TSecurity Security = engine::TSecurity::Auto;
    bool LoginIsAddress = false; ///< the login is the whole e-mail address
    QString Note;                ///< what the user has to know (an application password ...)
};

/// The providers of a data file; an entry with a missing name, a port out of range or an
/// unknown security word is left out and described in `problems`.
QList<TProviderPreset> ParseProviderPresets(const QByteArray& json, QStringList* problems = nullptr);

/// The providers of the program's own data file, read once.
const QList<TProviderPreset>& ProviderPresets();

/// The provider whose domain follows the last '@' of `address` (any letter case, blanks
/// around ignored); nullptr when there is none.
const TProviderPreset* PresetForAddress(const QList<TProviderPreset>& presets,
                                        const QString& address);

} // namespace ui
