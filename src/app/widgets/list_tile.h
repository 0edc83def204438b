#pragma once

// Material list tiles as the drawers draw them: sizes, the title font, the hover, focus and
// press layers, and a list view whose rows are chosen by a click, Enter or Space.

#include <QAbstractListModel>
#include <QListView>
#include <QRectF>

#include <functional>
#include <vector>

class QPainter;

namespace ListTile {

// One-line tiles are 56 high, two-line ones 72; 16 before the content, 24 after it, 16 between
// the leading icon and the texts.
constexpr int oneLineHeight = 56;
constexpr int twoLineHeight = 72;
constexpr int startPadding = 16;
constexpr int endPadding = 24;
constexpr int iconSize = 24;
constexpr int titleGap = 16;

// Titles use Material's body large (16/24), which the theme's roles leave out.
QFont titleFont();

// A rectangle given for left-to-right, placed in `bounds` for the layout's direction.
QRectF directed(const QRectF &r, const QRectF &bounds, Qt::LayoutDirection direction);

void paintStates(QPainter &painter, const QRectF &r, bool hovered, bool focused, bool pressed);

} // namespace ListTile

// A frameless, transparent list of tiles; `onActivate` gets the row of a click, or of Enter or
// Space on the current row. Nothing is ever shown selected by the view itself.
class TileListView : public QListView
{
public:
    std::function<void(int row)> onActivate;

    explicit TileListView(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Rows of a tile list. A new list changes only the rows that differ, so the scroll position and
// the row under the pointer survive a redraw.
template <typename Row>
class TileRowsModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    const Row &row(int index) const { return _rows[size_t(index)]; }

    QVariant data(const QModelIndex &index, int role) const final
    {
        if (!index.isValid() || index.row() >= int(_rows.size()))
            return {};
        return rowData(_rows[size_t(index.row())], role);
    }

    void setRows(std::vector<Row> rows)
    {
        const int oldCount = int(_rows.size());
        const int newCount = int(rows.size());
        if (newCount < oldCount) {
            beginRemoveRows({}, newCount, oldCount - 1);
            _rows.resize(size_t(newCount));
            endRemoveRows();
        }
        const int common = std::min(oldCount, newCount);
        for (int i = 0; i < common; ++i) {
            if (_rows[size_t(i)] == rows[size_t(i)])
                continue;
            _rows[size_t(i)] = std::move(rows[size_t(i)]);
            Q_EMIT dataChanged(index(i), index(i));
        }
        if (newCount > oldCount) {
            beginInsertRows({}, oldCount, newCount - 1);
            _rows.insert(_rows.end(), std::make_move_iterator(rows.begin() + oldCount),
                          std::make_move_iterator(rows.end()));
            endInsertRows();
        }
    }

protected:
    virtual QVariant rowData(const Row &row, int role) const = 0;

private:
    std::vector<Row> _rows;
};
