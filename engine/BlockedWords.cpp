#include "engine/BlockedWords.h"

#include "platform/TextCodec.h"

#include <QStringDecoder>

#include <optional>
#include <string>

namespace engine {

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
    // The words are windows-1250 bytes. Their converter (ICU's code and tables) is made for
    // the first word switched on: with no such word, mail in UTF-8 never wakes ICU.
    std::optional<QStringDecoder> cp1250Made;
    for (std::size_t i = 0; i < count; ++i) {
        if (!list[i].Enabled) continue;
        if (!cp1250Made) cp1250Made.emplace("windows-1250");
        QStringDecoder& cp1250 = *cp1250Made;
        const std::string word = FieldText(list[i].Text);
        const QString text = cp1250.isValid() ? cp1250.decode(QByteArrayView(word.data(), qsizetype(word.size())))
                                              : platform::BytesToLatin1Text(word);
        if (caselessText.contains(CaselessText(text))) return true;
    }
    return false;
}

} // namespace engine
