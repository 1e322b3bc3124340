/*
 * Builds and runs the modal yes/no dialog that shows a server certificate's fingerprint, subject
 * and issuer before it is trusted. The certificate's texts go through PlainLabel, so none is
 * rendered as markup. The fingerprint is split into lines and set in a fixed-pitch font, while
 * subject and issuer are shortened and tested for looking like a fingerprint, with a warning row
 * added on a match. AskTrustCertificate wraps the dialog and reduces its result to a bool.
 */
#include "ui/TrustQuestion.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

namespace ui {

namespace {

// Names and issuers are shorter here than in the account dialog: in a question they only
// have to be recognised, and a long one must not push the fingerprint out of sight.
constexpr qsizetype kNameLimit = 80;

const QColor kCaution(128, 0, 0); // maroon, as the account dialog's warnings

// Left to itself, QLabel guesses the format and would render tags found in the text. The label has
// no parent yet; the layout it is added to supplies one.
QLabel* PlainLabel(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // the server chose these texts
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* WarningLabel(const char* name) {
    auto* label = new QLabel(LookalikeWarning());
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kCaution);
    label->setPalette(palette);
    return label;
}

} // namespace

QString FingerprintLines(const QString& fingerprint) {
    // A pair and its separator take three characters, so the cut falls at 48. A fingerprint of 32
    // separated pairs has 95 characters and becomes 48, ending in a separator, plus 47. Text of 48
    // characters or fewer stays on one line.
    constexpr qsizetype kHalf = 16 * 3;
    return fingerprint.size() > kHalf ? fingerprint.left(kHalf) + u'\n' + fingerprint.mid(kHalf)
                                      : fingerprint;
}

QFont FingerprintFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Asked for by kind, so that whatever fixed-pitch family is installed stands in.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

bool LooksLikeFingerprint(const QString& text) {
    // Unanchored, so a run anywhere in the text counts. At most one separator may stand between
    // pairs: "AB:CD:EF:01:23:45:67:89" and sixteen bare digits match, while seven pairs or pairs
    // two spaces apart do not.
    static const QRegularExpression pairs(
        QStringLiteral("(?:[0-9A-Fa-f]{2}[\\s:.\\-]?){7}[0-9A-Fa-f]{2}"));
    return pairs.match(text).hasMatch();
}

QString LookalikeWarning() {
    return QStringLiteral("Pozor: tento text vypadá jako otisk, ale otiskem není. Porovnávejte "
                          "jen pole „Otisk SHA-256“.");
}

TTrustQuestion::TTrustQuestion(QWidget* parent, const QString& server, int port,
                               const engine::TCertificateView& certificate)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TrustQuestion"));
    setWindowTitle(QStringLiteral("Drelvan"));
    setModal(true);

    auto* icon = new QLabel;
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(side, side));
    auto* question = PlainLabel(QStringLiteral("Důvěřovat certifikátu serveru %1 (port %2)?")
                                    .arg(engine::ShownCertificateText(server, kNameLimit))
                                    .arg(port),
                                "lQuestion");
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);

    // The fingerprint first and on its own: it is what the user compares.
    auto* fingerprint = PlainLabel(FingerprintLines(certificate.Fingerprint), "eFingerprint");
    fingerprint->setFont(FingerprintFont());
    fingerprint->setFrameShape(QFrame::StyledPanel);
    fingerprint->setFrameShadow(QFrame::Sunken);
    fingerprint->setMargin(4);
    fingerprint->setAutoFillBackground(true);
    fingerprint->setBackgroundRole(QPalette::Base);
    // Replaces the mouse-only flags set by PlainLabel, so the fingerprint can be selected from the
    // keyboard as well.
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* fingerprintCaption = new QLabel(QStringLiteral("Otisk SHA-256:"));
    fingerprintCaption->setBuddy(fingerprint);
    auto* advice = new QLabel(QStringLiteral("Porovnejte otisk s tím, který uvádí správce serveru. "
                                             "Jiný certifikát bude opět odmítnut."));
    advice->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(fingerprintCaption, 0, 0, Qt::AlignTop);
    grid->addWidget(fingerprint, 0, 1);
    grid->addWidget(advice, 1, 1);
    grid->setRowMinimumHeight(2, 10);
    // The text members are references into the caller's certificate, so nothing is copied; the
    // array is used only within this constructor.
    const struct {
        const char* caption;
        const QString& text;
        const char* name;
        const char* warning;
    } names[] = {{"Vydán pro:", certificate.Subject, "lSubject", "lSubjectWarning"},
                 {"Vydal:", certificate.Issuer, "lIssuer", "lIssuerWarning"}};
    // Rows 0 and 1 hold the fingerprint and the advice, and row 2 is an empty gap.
    int row = 3;
    for (const auto& n : names) {
        grid->addWidget(new QLabel(QString::fromUtf8(n.caption)), row, 0, Qt::AlignTop);
        grid->addWidget(PlainLabel(engine::ShownCertificateText(n.text, kNameLimit), n.name), row++, 1);
        // The full text is tested, not the shortened one on screen, so a match beyond the limit
        // still warns. A warning takes a row of its own: with one under the subject in row 3, the
        // issuer moves from row 4 to row 5.
        if (LooksLikeFingerprint(n.text)) grid->addWidget(WarningLabel(n.warning), row++, 1);
    }
    grid->setColumnStretch(1, 1);

    auto* yes = new QPushButton(QStringLiteral("&Ano"));
    yes->setObjectName(QStringLiteral("bYes"));
    // Buttons in a QDialog are auto-default unless told otherwise, and focus on this one would
    // then let Enter press it.
    yes->setAutoDefault(false);
    auto* no = new QPushButton(QStringLiteral("&Ne"));
    no->setObjectName(QStringLiteral("bNo"));
    // Trusting cannot be undone here: Enter must not do it.
    no->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yes);
    buttons->addWidget(no);

    auto* text = new QVBoxLayout;
    text->addWidget(question);
    text->addSpacing(6);
    text->addLayout(grid);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(text, 1);
    // Installing the layout on the dialog makes it the parent of the widgets created above, which
    // are then deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog follows its content's size and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    no->setFocus();
}

bool AskTrustCertificate(QWidget* parent, const QString& server, int port,
                         const engine::TCertificateView& certificate) {
    TTrustQuestion question(parent, server, port, certificate);
    // Escape and closing the window end the dialog as rejected, so they count as a refusal too.
    return question.exec() == QDialog::Accepted;
}

} // namespace ui
