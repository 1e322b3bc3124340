#pragma once
// One row of the status window's tree: what it stands for, how it shows and sorts.
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QTreeWidgetItem>

#include <cstdint>

class QVariant;

namespace ui {

/// What one row of the status tree stands for.
struct TResultNodeData {
    std::int32_t AccountIndex = 0;
    std::int32_t MsgIndex = -1; ///< -1 for an account row; the POP3 number is MsgIndex + 1
    QString Title;              ///< column 0
    QString Info;               ///< column 1
    double Amount = 0;          ///< column 2: message count, or size in KB
    QString Stamp;              ///< column 3
    QDateTime Time;             ///< column 3 as a time, by which it sorts; invalid when unknown
    QString StampTip;           ///< tooltip of column 3 (a message's Date header as received)
    bool Blocked = false;
    std::int32_t ImageIndex = -1; ///< picture of `il`
};

/// One row of the status tree; orders itself by the tree's sort column.
class TResultNode : public QTreeWidgetItem {
public:
    /// Shows `data` with its picture from `images` (the window's `il`).
    TResultNode(const TResultNodeData& data, const QList<QIcon>& images);
    TResultNodeData Data;
    /// Whether this is a message row (level 1).
    bool IsMessage() const { return Data.MsgIndex >= 0; }
    bool operator<(const QTreeWidgetItem& other) const override;
};

/// -1, 0 or 1: numbers by the sign of their difference, texts by the user's locale,
/// case-sensitive. Values of different kinds compare as equal.
int CompareValues(const QVariant& a, const QVariant& b);

/// Images of the status window's image list `il`, by index.
enum : std::int32_t {
    ilEnvelope = 0,   ///< account with waiting messages
    ilNotChecked = 1, ///< account not checked in the last pass
    ilNoMail = 2,     ///< account checked, nothing waiting
    ilError = 3,      ///< account whose check failed
    ilDot = 4,        ///< not used by this window
    ilAttachment = 5, ///< message with attachments
};

/// The column of counts and sizes, right-aligned.
constexpr int kResultAmountColumn = 2;

} // namespace ui
