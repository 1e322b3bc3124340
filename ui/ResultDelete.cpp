// Deleting the marked messages: the question, the work on the servers, what was left.
#include "ui/ResultDlg.h"

#include "engine/Plural.h"
#include "engine/ServerOps.h"
#include "platform/Dialogs.h"
#include "platform/TextCodec.h"
#include "ui/ResultWork.h"
#include "ui/ServerProgress.h"

#include <QTreeWidget>

#include <exception>

namespace ui {

namespace {

// Longest list of messages the warning after a deletion names one by one.
constexpr std::size_t kMaxListedNotDeleted = 10;

// "Smazat 3 označené zprávy ze serveru?" with the Czech form for the count.
QString DeleteQuestion(std::size_t count) {
    if (count == 1) return QStringLiteral("Smazat 1 označenou zprávu ze serveru?");
    if (count >= 2 && count <= 4)
        return QStringLiteral("Smazat %1 označené zprávy ze serveru?").arg(count);
    return QStringLiteral("Smazat %1 označených zpráv ze serveru?").arg(count);
}

} // namespace

bool TwndDrelvan_Result::ConfirmDeletion(const std::vector<engine::TMsgRef>& marked) {
    if (marked.empty()) {
        platform::Dialogs().Message(this, platform::MsgKind::Information, QStringLiteral("Drelvan"),
                                    QStringLiteral("Žádná zpráva není označena ke smazání."),
                                    platform::MsgButtons::Ok);
        return false;
    }
    // How many from which account, in the order of the rows.
    std::vector<std::pair<std::int32_t, int>> perAccount;
    for (const engine::TMsgRef& ref : marked) {
        if (perAccount.empty() || perAccount.back().first != ref.AccountIndex)
            perAccount.push_back({ref.AccountIndex, 0});
        ++perAccount.back().second;
    }
    QString text = DeleteQuestion(marked.size()) + u'\n';
    for (const auto& [index, count] : perAccount) {
        QString account = QStringLiteral("?");
        if (index >= 0 && std::size_t(index) < FEngine.FAccounts.size()) {
            account = QString::fromStdString(engine::AccountName(FEngine.FAccounts[std::size_t(index)]));
        }
        text += QStringLiteral("\n%1: %2").arg(account).arg(count);
    }
    return platform::Dialogs().Message(this, platform::MsgKind::Question, QStringLiteral("Drelvan"),
                                       text, platform::MsgButtons::YesNoDefaultNo) ==
           platform::MsgResult::Yes;
}

void TwndDrelvan_Result::XiButton1Click() {
    if (FServerWork) return;
    // Tree order is screen order: the DELE lines of one account go out as the rows stand.
    std::vector<engine::TMsgRef> marked;
    for (QTreeWidgetItemIterator it(FTree); *it; ++it) {
        const auto* node = dynamic_cast<const TResultNode*>(*it);
        if (node == nullptr || !node->IsMessage() || node->checkState(0) != Qt::Checked) continue;
        marked.push_back({node->Data.AccountIndex, node->Data.MsgIndex});
    }
    if (!ConfirmDeletion(marked)) return;
    const platform::MsgResult answer =
        platform::Dialogs().Message(this, platform::MsgKind::Question, QStringLiteral("Drelvan"),
                                    QStringLiteral("Chcete po smazání zpráv zavřít toto okno?"),
                                    platform::MsgButtons::YesNoCancel);
    if (answer != platform::MsgResult::Yes && answer != platform::MsgResult::No) return;
    const bool close = answer == platform::MsgResult::Yes;
    QString gone;
    QString notDeleted;
    try {
        const TWaitCursor wait;
        const TServerWork work(*this, true);
        if (close) hide();
        engine::TDeleteMarkedOutcome outcome;
        {
            const TServerProgress progress(FEngine, this, QStringLiteral("Mažu označené zprávy ze serveru…"), false);
            outcome = engine::DeleteMarked(FEngine, marked);
        }
        // Named before the reload forgets the subjects.
        std::vector<engine::TNotDeleted> goneRows;
        for (const engine::TMsgRef& ref : outcome.Gone) goneRows.push_back({ref, {}});
        gone = NotDeletedText(goneRows, engine::CzechPlural(qlonglong(goneRows.size()),
                                                            QStringLiteral("%1 zpráva už na serveru není:"),
                                                            QStringLiteral("%1 zprávy už na serveru nejsou:"),
                                                            QStringLiteral("%1 zpráv už na serveru není:")));
        notDeleted = NotDeletedText(outcome.NotDeleted);
        // After "Zrušit" no server is asked again (a reload would reach the one given up on
        // too): the rows stay as they were, the marked ones with their marks.
        if (!outcome.Stopped) {
            {
                const TLoadProgress progress(FEngine, *this, *lStatus, false);
                FEngine.LoadHeaders();
            }
            if (!close) FillTree();
        }
    } catch (const std::exception& error) {
        // Reported, and a window hidden for closing still closes.
        platform::ShowErrorReport(this, error);
    }
    if (!gone.isEmpty()) ShowWarning(this, gone);
    if (!notDeleted.isEmpty()) ShowWarning(this, notDeleted);
    if (close) done(6);
}

QString TwndDrelvan_Result::NotDeletedText(const std::vector<engine::TNotDeleted>& kept,
                                           const QString& heading) const {
    if (kept.empty()) return {};
    QString text = heading.isEmpty() ? QStringLiteral("Tyto zprávy se nepodařilo smazat ze serveru:") : heading;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i == kMaxListedNotDeleted) {
            text += QStringLiteral("\n… a další (%1)").arg(kept.size() - i);
            break;
        }
        const engine::TNotDeleted& item = kept[i];
        QString subject = QStringLiteral("zpráva č. %1").arg(item.Ref.MsgIndex + 1);
        if (const engine::TMsgHeader* h = FEngine.FindMsgHeader(item.Ref.AccountIndex, item.Ref.MsgIndex))
            subject = QStringLiteral("„%1“").arg(platform::BytesToText(h->Subject));
        QString account;
        if (item.Ref.AccountIndex >= 0 && std::size_t(item.Ref.AccountIndex) < FEngine.FAccounts.size()) {
            account = QString::fromStdString(
                engine::AccountName(FEngine.FAccounts[std::size_t(item.Ref.AccountIndex)]));
        }
        text += QStringLiteral("\n%1: %2").arg(account, subject);
        if (!item.Reason.empty()) text += QStringLiteral(" – ") + platform::BytesToText(item.Reason);
    }
    return text;
}

} // namespace ui
