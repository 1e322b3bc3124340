#pragma once
// Test double of the message boxes and file dialogs: records every box and answers from a
// script, so that no test waits on a real modal box.

#include "platform/Dialogs.h"

#include <deque>
#include <string>
#include <vector>

namespace platform {

/// Answers boxes from a queue filled by the test. A box that finds no fitting answer is
/// recorded in `unexpected` and gets the safe answer (No, Cancel, OK, or no file).
class DialogsDouble : public IDialogs {
public:
    enum class Op { Message, OpenFile, SaveFile };

    /// One box as the program asked for it.
    struct Call {
        Op op = Op::Message;
        QWidget* parent = nullptr;
        MsgKind kind = MsgKind::Information; ///< messages only
        MsgButtons buttons = MsgButtons::Ok; ///< messages only
        QString title;
        QString text;   ///< the message; empty for file dialogs
        QString filter; ///< file dialogs only
        QString path;   ///< start folder or proposed name; file dialogs only
    };

    std::vector<Call> calls;             ///< every box, oldest first
    std::vector<std::string> unexpected; ///< a line (UTF-8) for each box nobody scripted

    /// The next message box is closed with `result`.
    void AnswerMessage(MsgResult result) { answers_.push_back({false, result, {}}); }
    /// The next file dialog (open or save) returns `path`; empty means cancelled.
    void AnswerFile(const QString& path) { answers_.push_back({true, MsgResult::Cancel, path}); }
    /// Scripted answers not used yet.
    std::size_t PendingAnswers() const { return answers_.size(); }

    MsgResult Message(QWidget* parent, MsgKind kind, const QString& title, const QString& text,
                      MsgButtons buttons) override {
        calls.push_back({Op::Message, parent, kind, buttons, title, text, {}, {}});
        if (!answers_.empty() && !answers_.front().file && Offers(buttons, answers_.front().result)) {
            const MsgResult result = answers_.front().result;
            answers_.pop_front();
            return result;
        }
        unexpected.push_back("message: " + title.toStdString() + ": " + text.toStdString());
        switch (buttons) {
        case MsgButtons::Ok: return MsgResult::Ok;
        case MsgButtons::YesNo:
        case MsgButtons::YesNoDefaultNo: return MsgResult::No;
        case MsgButtons::YesNoCancel: return MsgResult::Cancel;
        }
        return MsgResult::Cancel;
    }
    QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& startDir) override {
        return File(Op::OpenFile, parent, title, filter, startDir);
    }
    QString SaveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& defaultName) override {
        return File(Op::SaveFile, parent, title, filter, defaultName);
    }

private:
    struct Answer {
        bool file;
        MsgResult result;
        QString path;
    };
    std::deque<Answer> answers_;

    static bool Offers(MsgButtons buttons, MsgResult result) {
        switch (buttons) {
        case MsgButtons::Ok: return result == MsgResult::Ok;
        case MsgButtons::YesNo:
        case MsgButtons::YesNoDefaultNo: return result == MsgResult::Yes || result == MsgResult::No;
        case MsgButtons::YesNoCancel: return result != MsgResult::Ok;
        }
        return false;
    }

    QString File(Op op, QWidget* parent, const QString& title, const QString& filter,
                 const QString& path) {
        calls.push_back({op, parent, MsgKind::Information, MsgButtons::Ok, title, {}, filter, path});
        if (!answers_.empty() && answers_.front().file) {
            const QString answer = answers_.front().path;
            answers_.pop_front();
            return answer;
        }
        unexpected.push_back((op == Op::OpenFile ? "open file: " : "save file: ") +
                             title.toStdString());
        return {};
    }
};

/// Puts a double in place of the real dialogs for one scope.
class ScopedDialogs {
public:
    explicit ScopedDialogs(IDialogs& dialogs) { SetDialogs(&dialogs); }
    ~ScopedDialogs() { SetDialogs(nullptr); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;
};

} // namespace platform
