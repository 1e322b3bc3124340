// Filling the status tree from the engine's accounts and headers.
#include "ui/ResultDlg.h"

#include "engine/Plural.h"
#include "engine/Settings.h"
#include "mail/ByteText.h"
#include "platform/TextCodec.h"
#include "ui/MailDate.h"

#include <QLabel>
#include <QLocale>
#include <QTreeWidget>

namespace ui {

namespace {

// A check time in the form the message dates take; day 0 means never checked.
QString FormatCheckTime(double days) {
    return days == 0 ? QString() : FormatMailDate(engine::DaysToDateTime(days));
}

// The check time to the second, for the tooltip.
QString CheckTimeTip(double days) {
    if (days == 0) return {};
    return QLocale(QLocale::Czech, QLocale::CzechRepublic)
        .toString(engine::DaysToDateTime(days), QStringLiteral("d. M. yyyy H:mm:ss"));
}

} // namespace

void TwndDrelvan_Result::AddAccountNode(std::size_t index) {
    const engine::TAccount& a = FEngine.FAccounts[index];
    TResultNodeData data;
    data.AccountIndex = std::int32_t(index);
    data.MsgIndex = -1;
    data.Title =
        QStringLiteral("%1: %2").arg(platform::BytesToText(mail::Trim(engine::FieldText(a.Server))),
                                     platform::BytesToText(mail::Trim(engine::FieldText(a.UserName))));
    data.Amount = a.MsgCount;
    data.Stamp = FormatCheckTime(a.LastCheck);
    data.StampTip = CheckTimeTip(a.LastCheck);
    if (a.LastCheck != 0) data.Time = engine::DaysToDateTime(a.LastCheck);
    std::vector<TResultNodeData> messages;
    // An account left unchecked (inactive, not due) keeps the failure of its last check,
    // shown as that with its time, though it makes no trouble now.
    const bool earlierFailure = !a.Checked && a.Status == engine::asError && a.LastCheck != 0;
    if (a.Error || earlierFailure) {
        const std::string text = engine::FieldText(a.ErrorText);
        data.Info = text.empty()
                        ? QString::fromUtf8(engine::NoConnectionText)
                        : platform::BytesToText(text);
        if (!a.Error) data.Info = QStringLiteral("Při poslední kontrole: ") + data.Info;
        data.ImageIndex = ilError;
    } else if (a.MsgCount > 0) {
        data.Info = engine::CzechPlural(a.MsgCount, QStringLiteral("Ve schránce je %1 zpráva"),
                                QStringLiteral("Ve schránce jsou %1 zprávy"),
                                QStringLiteral("Ve schránce je %1 zpráv")) +
                    engine::CzechPlural(a.BlockedCount, QStringLiteral(" (%1 blokovaná)."),
                                QStringLiteral(" (%1 blokované)."), QStringLiteral(" (%1 blokovaných)."));
        data.ImageIndex = ilEnvelope;
        if (index < FEngine.SessionNotes().size() && FEngine.SessionNotes()[index].MoreMessages)
            data.Info += QStringLiteral(" Schránka jich obsahuje víc, než program ukáže (65 535).");
        if (engine::Settings.ShowDetails) {
            for (const engine::TMsgHeader& h : FEngine.FMsgHeaders) {
                if (h.AccountIndex != data.AccountIndex ||
                    (h.Blocked && !engine::Settings.ShowBlocked))
                    continue;
                TResultNodeData m;
                m.AccountIndex = data.AccountIndex;
                m.MsgIndex = h.MsgIndex;
                m.Title = platform::BytesToText(h.From);
                m.Info = platform::BytesToText(h.Subject);
                m.Amount = double(h.Size) / 1024.0;
                m.StampTip = platform::BytesToText(h.Date);
                m.Time = ParseMailDate(h.Date);
                // A date that cannot be read is shown as it came.
                m.Stamp = m.Time.isValid() ? FormatMailDate(m.Time) : m.StampTip;
                m.ImageIndex = h.HasAttachment ? ilAttachment : -1;
                m.Blocked = h.Blocked;
                messages.push_back(std::move(m));
            }
        }
    } else if (a.Active && a.Checked) {
        data.Info = QStringLiteral("Žádné nové zprávy.");
        data.ImageIndex = ilNoMail;
    } else {
        data.Info = QStringLiteral("Schránka nebyla kontrolována.");
        data.ImageIndex = ilNotChecked;
    }
    auto* node = new TResultNode(data, il);
    MarkClearLogin(*node, a);
    FTree->addTopLevelItem(node);
    for (const TResultNodeData& m : messages) {
        auto* child = new TResultNode(m, il);
        // Blocked messages come already marked for deletion.
        child->setCheckState(0, m.Blocked ? Qt::Checked : Qt::Unchecked);
        node->addChild(child);
    }
    if (!messages.empty() && engine::Settings.ExpandTree) node->setExpanded(true);
}

void TwndDrelvan_Result::MarkClearLogin(TResultNode& node, const engine::TAccount& account) const {
    const engine::TServerTrust* trust = FEngine.ServerTrust();
    if (trust == nullptr || !trust->ClearLogin(account)) return;
    // First, so that the default column width shows it whatever follows.
    node.setText(1, QStringLiteral("(nešifrováno) ") + node.Data.Info);
    const QString hint = QStringLiteral(
        "Heslo k této schránce šlo při posledním přihlášení po síti nešifrované; kdokoliv na "
        "cestě ho mohl přečíst. Umí-li server šifrování, zvolte v nastavení účtu (Upravit "
        "účet...) zabezpečení „SSL/TLS“ nebo „STARTTLS (vyžadovat)“.");
    for (int column = 0; column < FTree->columnCount(); ++column) node.setToolTip(column, hint);
}

void TwndDrelvan_Result::FillTree() {
    FTree->setUpdatesEnabled(false);
    struct TEndUpdate {
        QTreeWidget* tree;
        ~TEndUpdate() { tree->setUpdatesEnabled(true); }
    } endUpdate{FTree};
    SetSort(-1, false);
    FTree->clear();
    // The messages the rows count, loaded or not: a mailbox left out of the last load still
    // says how many it had.
    qint64 messages = 0;
    for (const engine::TAccount& a : FEngine.FAccounts)
        messages += a.MsgCount;
    // "ve" before two, three, four as it is spoken ("ve dvou").
    lStatus->setText(engine::CzechPlural(messages, QStringLiteral("%1 zpráva"),
                                 QStringLiteral("%1 zprávy"), QStringLiteral("%1 zpráv")) +
                     engine::CzechPlural(qint64(FEngine.FAccounts.size()), QStringLiteral(" v %1 kontrolovaném účtu"),
                                 QStringLiteral(" ve %1 kontrolovaných účtech"),
                                 QStringLiteral(" v %1 kontrolovaných účtech")));
    for (std::size_t i = 0; i < FEngine.FAccounts.size(); ++i)
        AddAccountNode(i);
    ResultTreeChange();
}

} // namespace ui
