#pragma once
// The one way to show a message box or a file dialog, so that tests can answer them.
#include <QString>

#include <exception>

class QWidget;

namespace platform {

/// What a message box is about; decides its icon.
enum class MsgKind { Information, Warning, Question, Error };

/// The buttons a message box offers. YesNoDefaultNo puts Enter on No, for a question whose
/// Yes cannot be undone.
enum class MsgButtons { Ok, YesNo, YesNoCancel, YesNoDefaultNo };

/// The button that closed a message box (closing it otherwise counts as No, Cancel or OK).
enum class MsgResult { Ok, Yes, No, Cancel };

/// Message boxes and file dialogs. Filters are in Qt's form: "Zprávy (*.eml);;Vše (*)".
class IDialogs {
public:
    virtual ~IDialogs() = default;
    /// Shows a modal message box with `text` as plain text (never markup) and returns the
    /// button chosen.
    virtual MsgResult Message(QWidget* parent, MsgKind kind, const QString& title,
                              const QString& text, MsgButtons buttons) = 0;
    /// Asks for an existing file to open; empty when the user cancels.
    virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& startDir) = 0;
    /// Asks where to save a file, proposing `defaultName`; empty when the user cancels.
    virtual QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                             const QString& defaultName) = 0;
};

/// The real boxes: QMessageBox with Czech button texts, QFileDialog.
class SystemDialogs : public IDialogs {
public:
    MsgResult Message(QWidget* parent, MsgKind kind, const QString& title, const QString& text,
                      MsgButtons buttons) override;
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& startDir) override;
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& defaultName) override;
};

/// The dialogs the program uses: the real ones unless a test has set others.
IDialogs& Dialogs();

/// Puts `dialogs` in place of the real ones (not owned); nullptr brings the real ones back.
void SetDialogs(IDialogs* dialogs);

/// The program's general error report: `text` in an error box with OK.
void ShowErrorReport(QWidget* parent, const QString& text,
                     const QString& caption = QStringLiteral("Drelvan"));
/// The same for a failure: its message (UTF-8) in the box.
void ShowErrorReport(QWidget* parent, const std::exception& error,
                     const QString& caption = QStringLiteral("Drelvan"));

/// Question box with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text,
              const QString& caption = QStringLiteral("Drelvan"));
/// The same with Enter on No, for a question whose Yes removes or overwrites something.
bool AskYesNoDefaultNo(QWidget* parent, const QString& text,
                       const QString& caption = QStringLiteral("Drelvan"));

} // namespace platform
