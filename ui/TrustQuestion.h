#pragma once
// The question before a refused server certificate is trusted, and how the texts of a
// certificate are shown so that only its fingerprint reads as one.
#include "engine/ServerTrust.h"

#include <QDialog>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;

namespace ui {

/// The font of a fingerprint: fixed-pitch, so that pairs line up for comparing.
QFont FingerprintFont();

/// A SHA-256 fingerprint's 32 pairs in two lines of 16, so that it fits a window.
QString FingerprintLines(const QString& fingerprint);

/// Whether a text from a certificate could pass for a fingerprint: eight or more pairs of
/// hexadecimal digits in a row, with or without separators between them.
bool LooksLikeFingerprint(const QString& text);

/// The words put under such a text.
QString LookalikeWarning();

/// "Důvěřovat certifikátu serveru …?" with the fingerprint first, alone in its labelled field
/// ("eFingerprint"); then the subject ("lSubject") and the issuer ("lIssuer"), each cut short
/// and marked ("lSubjectWarning", "lIssuerWarning") when it looks like a fingerprint. "Ne"
/// ("bNo") is the default button: Enter trusts nothing; "Ano" is "bYes".
class TTrustQuestion : public QDialog {
    Q_OBJECT
public:
    TTrustQuestion(QWidget* parent, const QString& server, int port,
                   const engine::TCertificateView& certificate);
};

/// Asks the question modally; true for "Ano".
bool AskTrustCertificate(QWidget* parent, const QString& server, int port,
                         const engine::TCertificateView& certificate);

} // namespace ui
