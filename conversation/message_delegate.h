#pragma once

#include "message_row_layout.h"

#include <QAbstractItemDelegate>
#include <QCache>
#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QUrl>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace nerio {

class MessageListModel;

// Paints the rows of a MessageListModel, tells their heights and turns clicks on their parts
// into signals. Each row is laid out by a MessageRowLayout at the list's content width; the
// layouts (their text layouts included) are cached by message id and width, and so are the
// heights of rows laid out. A row not laid out yet reports an estimate; the view asks for
// exact heights of the rows it shows (measureExactly), so estimates only ever stand for rows
// out of sight.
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
    ~MessageDelegate() override;

    // The width of the rows: the list's visible width.
    void setRowWidth(int width);
    int rowWidth() const { return m_rowWidth; }
    int contentWidth() const;

    // Who reads (their messages are their own), compactness and direction. A change lays every
    // row out again: the caller has the view lay them out.
    void setViewer(std::optional<qint64> user);
    void setCompact(bool compact);
    void setDirection(Qt::LayoutDirection direction);
    std::optional<qint64> viewer() const { return m_viewer; }

    // The rows outlined: the selected messages and the focused one.
    void setOutlined(QSet<qint64> selected, std::optional<qint64> focused);
    // The selected characters of one message's text or note; nothing selected without.
    void setTextSelection(std::optional<std::pair<qint64, MessageRowLayout::TextRange>> selection);
    // The part of the keyboard's row that the keys are on (its ring is drawn there); none: the
    // row itself.
    void setKeyPart(MessageRowLayout::Hit part) { m_keyPart = part; }
    MessageRowLayout::Hit keyPart() const { return m_keyPart; }
    // Does what a click on `part` of the row at `index` does; none: a click on the row (its
    // menu, or loading earlier messages).
    void activate(const QModelIndex& index, MessageRowLayout::Hit part);

    // Where photos and map tiles come from; may be null (placeholders then).
    void setImages(const RowImages* images) { m_images = images; }

    // Lays out `index` and caches its height; true when that differs from what was reported
    // for it before.
    bool measureExactly(const QModelIndex& index);
    // Whether `index` has been laid out at the current width (rows other than messages always
    // are).
    bool isMeasured(const QModelIndex& index) const;
    // Drops the cached layout and height of a message whose content changed.
    void forget(qint64 message);
    void forgetAll();

    // The layout of a row at the current width.
    std::shared_ptr<const MessageRowLayout> layoutFor(const QModelIndex& index) const;
    // Where the content of the row in `rowRect` begins.
    QPointF contentOrigin(const QModelIndex& index, const QRect& rowRect) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of sizeHint(): the row's gap above and its content, exact once measured at
    // the current width, estimated before.
    int rowHeight(const QModelIndex& index) const;
    // The height of a one-line message row at `row`, with its gap: what a long list takes for
    // rows it has not measured, without reading their messages.
    int typicalRowHeight(int row) const { return (row == 0 ? padding : spacing) + m_oneLine; }

signals:
    void loadEarlierClicked();
    // A click on a message row outside its controls, and a secondary click anywhere on it.
    void rowClicked(qint64 message);
    void contextMenuRequested(qint64 message, QPoint globalPosition);
    void linkClicked(const QUrl& destination);
    void mentionClicked(const QString& username);
    void locationClicked(double latitude, double longitude);
    void photoClicked(const nerio::Row& file);
    void voiceClicked(const nerio::Row& file);
    void saveClicked(const nerio::Row& file);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct Measured {
        int width = 0;
        int height = 0;
    };
    struct Cached {
        int width = 0;
        std::shared_ptr<const MessageRowLayout> layout;
    };

    const MessageListModel* modelOf(const QModelIndex& index) const;
    // The height of a message laid out at the current width; nullptr when it is not.
    const Measured* measuredAt(qint64 message) const;
    static int gapAbove(const QModelIndex& index);
    MessageRowLayout::Setting settingFor(const ChatMessage& message) const;
    void clicked(const QModelIndex& index, const MessageRowLayout& layout,
                 MessageRowLayout::Hit hit);
    void settingChanged();

    const MessageListModel& m_model;
    QFont m_font;
    int m_rowWidth = 0;
    std::optional<qint64> m_viewer;
    bool m_compact = false;
    Qt::LayoutDirection m_direction;
    QSet<qint64> m_selected;
    std::optional<qint64> m_focused;
    const RowImages* m_images = nullptr;
    std::optional<std::pair<qint64, MessageRowLayout::TextRange>> m_textSelection;
    MessageRowLayout::Estimate m_estimate;
    int m_oneLine = 0; // the estimated height of a one-line message
    QHash<qint64, Measured> m_heights; // laid out rows only
    // The ids of m_heights lie between these (at least), so that rows far out of sight are
    // estimated without a look-up.
    qint64 m_lowestMeasured = std::numeric_limits<qint64>::max();
    qint64 m_highestMeasured = std::numeric_limits<qint64>::min();
    mutable QCache<qint64, Cached> m_layouts; // the rows painted lately
    MessageRowLayout::Hit m_keyPart;
    QPersistentModelIndex m_pressedRow;
    MessageRowLayout::Hit m_pressed;
};

} // namespace nerio
