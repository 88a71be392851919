#pragma once

#include "message_row_layout.h"

#include <QAbstractItemDelegate>
#include <QHash>
#include <QPersistentModelIndex>

namespace nerio {

class MessageListModel;

// Paints the rows of a MessageListModel and tells their heights. Each row is laid out by a
// MessageRowLayout at the list's content width; row heights are cached by message id and
// width. A row not laid out yet reports an estimate; the view asks for exact heights of the
// rows it shows (measureExactly), so estimates only ever stand for rows out of sight.
//
// Every row has the list's spacing above it (its padding above the first row), and the
// list's side padding on either side of its content.
class MessageDelegate final : public QAbstractItemDelegate {
    Q_OBJECT

public:
    static constexpr int padding = 24;
    static constexpr int spacing = 18;

    // Paints the rows of `model`, which outlives it.
    explicit MessageDelegate(const MessageListModel& model, QObject* parent = nullptr);

    // The width of the rows: the list's visible width.
    void setRowWidth(int width);
    int rowWidth() const { return m_rowWidth; }
    int contentWidth() const;

    // Lays out `index` and caches its height; true when that differs from what was reported
    // for it before.
    bool measureExactly(const QModelIndex& index);
    // Whether `index` has been laid out at the current width (rows other than messages always
    // are).
    bool isMeasured(const QModelIndex& index) const;
    // Drops the cached height of a message whose content changed.
    void forget(qint64 message);
    void forgetAll();

    // The layout of a row at the current width.
    MessageRowLayout layoutFor(const QModelIndex& index) const;
    // Where the content of the row in `rowRect` begins.
    QPointF contentOrigin(const QModelIndex& index, const QRect& rowRect) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void loadEarlierClicked();

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct Measured {
        int width = 0;
        int height = 0;
    };

    const MessageListModel* modelOf(const QModelIndex& index) const;
    static int gapAbove(const QModelIndex& index);

    const MessageListModel& m_model;
    QFont m_font;
    int m_rowWidth = 0;
    MessageRowLayout::Estimate m_estimate;
    QHash<qint64, Measured> m_heights; // laid out rows only
    QPersistentModelIndex m_pressedRow;
    MessageRowLayout::Part m_pressedPart = MessageRowLayout::Part::None;
};

} // namespace nerio
