/*
 * Turns an extension into a media type by asking Qt's database about a made-up file name such as
 * "x.pdf", which need not exist.
 */
#include "platform/MimeLookup.h"

#include <QMimeDatabase>

namespace platform {

std::string ContentTypeForExtension(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    if (ext.empty())
        return {};
    static const QMimeDatabase db;
    const QString name = QStringLiteral("x.") + QString::fromLatin1(ext.data(), qsizetype(ext.size()));
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // An unmatched name yields the default type, application/octet-stream, which counts as
    // unknown.
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name().toStdString();
}

} // namespace platform
