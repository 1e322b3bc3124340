#include "platform/PrefStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace platform {

namespace {

// QSettings keeps the values of a section as "Section/Name" keys.
QString Key(const QString& section, const QString& name) { return section + u'/' + name; }

} // namespace

TSettingsPrefStore::TSettingsPrefStore(const QString& FileName, bool OwnerOnly)
    : FSettings(std::make_unique<QSettings>(FileName, QSettings::IniFormat)), FOwnerOnly(OwnerOnly) {}

QString TSettingsPrefStore::FileName() const { return FSettings->fileName(); }

QStringList TSettingsPrefStore::Names(const QString& Section) const {
    FSettings->beginGroup(Section);
    const QStringList names = FSettings->childKeys();
    FSettings->endGroup();
    return names;
}

QVariant TSettingsPrefStore::Read(const QString& Section, const QString& Name) const {
    return FSettings->value(Key(Section, Name));
}

void TSettingsPrefStore::Write(const QString& Section, const QString& Name, const QVariant& Value) {
    // INI keys are case-sensitive here, registry names are not: a stale "showdlg" beside a new
    // "ShowDlg" would be read back after it and undo the save.
    for (const QString& stored : Names(Section))
        if (stored != Name && stored.compare(Name, Qt::CaseInsensitive) == 0) FSettings->remove(Key(Section, stored));
    FSettings->setValue(Key(Section, Name), Value);
}

void TSettingsPrefStore::Flush() {
    const QString fileName = FSettings->fileName();
    if (FOwnerOnly && !QFile::exists(fileName)) {
        // Made private before the first byte is written; the rewrite keeps the mode.
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        if (file.open(QIODevice::WriteOnly)) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    FSettings->sync();
    if (FOwnerOnly && QFile::exists(fileName)) QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
    bool failed = FSettings->status() == QSettings::AccessError;
    if (!failed && FSettings->status() == QSettings::FormatError) {
        // The status of a damaged file sticks even when the rewrite went well; a fresh reader
        // tells whether it did, and takes over so that the file no longer counts as damaged.
        auto fresh = std::make_unique<QSettings>(FSettings->fileName(), QSettings::IniFormat);
        failed = fresh->status() != QSettings::NoError;
        if (!failed) FSettings = std::move(fresh);
    }
    if (failed)
        throw EPrefStoreError(QStringLiteral("Nastavení nelze uložit do souboru %1.")
                                  .arg(QDir::toNativeSeparators(FSettings->fileName()))
                                  .toStdString());
}

QString TSettingsPrefStore::ReadProblem() const {
    if (FSettings->status() != QSettings::FormatError) return {};
    return QStringLiteral("Soubor s nastavením %1 je poškozený; platí jen hodnoty, které šlo přečíst.")
        .arg(QDir::toNativeSeparators(FSettings->fileName()));
}

} // namespace platform
