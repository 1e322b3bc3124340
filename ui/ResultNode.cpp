// The status tree's rows: their cells, pictures, colours and order.
#include "ui/ResultNode.h"

#include "ui/ResultDlg.h"

#include <QCollator>
#include <QFont>
#include <QLocale>
#include <QVariant>

#include <cmath>
#include <limits>

namespace ui {

namespace {

const QColor kBlockedText(128, 128, 128);

// "0.#": at most one decimal, the locale's separator, no trailing zero, no grouping.
QString FormatAmount(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const double rounded = std::round(value * 10.0) / 10.0;
    if (rounded == std::floor(rounded)) return locale.toString(rounded, 'f', 0);
    return locale.toString(rounded, 'f', 1);
}

QVariant ColumnValue(const TResultNodeData& data, int column) {
    switch (column) {
    case 0:
        return data.Title;
    case 1:
        return data.Info;
    case 2:
        return data.Amount;
    case 3:
        // By time: a text such as "Wed, 16 Dec" would sort by the day's name. An unknown
        // time sorts first.
        return data.Time.isValid() ? double(data.Time.toMSecsSinceEpoch())
                                   : std::numeric_limits<double>::lowest();
    default:
        return {};
    }
}

} // namespace

TResultNode::TResultNode(const TResultNodeData& data, const QList<QIcon>& images) : Data(data) {
    for (int column = 0; column < 4; ++column) {
        setText(column, TwndDrelvan_Result::ResultTreeGetText(Data, column));
        const std::int32_t image = TwndDrelvan_Result::ResultTreeGetImageIndex(Data, column);
        if (image >= 0 && image < images.size()) setIcon(column, images[image]);
    }
    // Only message rows carry a check box (the item's default flags would give every row one).
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (IsMessage()) flags |= Qt::ItemIsUserCheckable;
    setFlags(flags);
    setTextAlignment(kResultAmountColumn, Qt::AlignRight | Qt::AlignVCenter);
    // A column narrower than its text still shows it whole, an error text above all.
    setToolTip(0, Data.Title);
    setToolTip(1, Data.Info);
    setToolTip(3, Data.StampTip.isEmpty() ? Data.Stamp : Data.StampTip);
    // ResultTreePaintText: black, accounts bold, blocked messages grey.
    QFont font;
    font.setBold(!IsMessage());
    const QBrush colour(Data.Blocked ? kBlockedText : QColor(Qt::black));
    for (int column = 0; column < 4; ++column) {
        setFont(column, font);
        setForeground(column, colour);
    }
}

// ResultTreeCompareNodes.
bool TResultNode::operator<(const QTreeWidgetItem& other) const {
    const auto* node = dynamic_cast<const TResultNode*>(&other);
    const QTreeWidget* tree = treeWidget();
    if (node == nullptr || tree == nullptr) return QTreeWidgetItem::operator<(other);
    const int column = tree->sortColumn();
    return CompareValues(ColumnValue(Data, column), ColumnValue(node->Data, column)) < 0;
}

int CompareValues(const QVariant& a, const QVariant& b) {
    const auto isNumber = [](const QVariant& v) {
        return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int;
    };
    if (isNumber(a) && isNumber(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseSensitive);
        // QCollator answers any sign, not only -1, 0 and 1.
        const int order = collator.compare(a.toString(), b.toString());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    return 0;
}

QString TwndDrelvan_Result::ResultTreeGetText(const TResultNodeData& data, int column) {
    switch (column) {
    case 0:
        return data.Title;
    case 1:
        return data.Info;
    case 2:
        return FormatAmount(data.Amount);
    case 3:
        return data.Stamp;
    default:
        return {};
    }
}

std::int32_t TwndDrelvan_Result::ResultTreeGetImageIndex(const TResultNodeData& data, int column) {
    if (data.MsgIndex < 0) return column == 0 ? data.ImageIndex : -1;
    return column == kResultAmountColumn ? data.ImageIndex : -1;
}

} // namespace ui
