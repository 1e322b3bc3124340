#include "engine/BlockedWords.h"

#include "mail/HeaderText.h"
#include "platform/TextCodec.h"

#include <QStringDecoder>

#include <string>

namespace engine {

QString HeaderFieldText(std::string_view value) {
    return QString::fromStdString(mail::DecodeHeaderField(value));
}

QString CaselessText(const QString& text) {
    QString folded = text.normalized(QString::NormalizationForm_C).toCaseFolded();
    // The one full folding that Qt's simple folding leaves out and that Central European
    // mail meets.
    folded.replace(QChar(0x00DF), QStringLiteral("ss"));
    return folded;
}

bool ListMatches(const TBlockedWord (&list)[BlockedWordCount], const QString& caselessText) {
    if (caselessText.isEmpty()) return false;
    const std::size_t count = WordCount(list);
    QStringDecoder cp1250("windows-1250");
    for (std::size_t i = 0; i < count; ++i) {
        if (!list[i].Enabled) continue;
        const std::string word = FieldText(list[i].Text);
        const QString text = cp1250.isValid() ? cp1250.decode(QByteArrayView(word.data(), qsizetype(word.size())))
                                              : platform::BytesToLatin1Text(word);
        if (caselessText.contains(CaselessText(text))) return true;
    }
    return false;
}

} // namespace engine
