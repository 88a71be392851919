#include "message_delegate.h"

#include "app/typography.h"
#include "message_list_model.h"

#include <QMouseEvent>
#include <QPainter>

namespace nerio {

MessageDelegate::MessageDelegate(QObject* parent)
    : QAbstractItemDelegate(parent)
    , m_font(styleFont(TextStyle::Body)) {}

void MessageDelegate::setRowWidth(int width) {
    m_rowWidth = width;
}

int MessageDelegate::contentWidth() const {
    return std::max(1, m_rowWidth - 2 * padding);
}

const MessageListModel* MessageDelegate::modelOf(const QModelIndex& index) {
    return qobject_cast<const MessageListModel*>(index.model());
}

int MessageDelegate::gapAbove(const QModelIndex& index) {
    return index.row() == 0 ? padding : spacing;
}

MessageRowLayout MessageDelegate::layoutFor(const QModelIndex& index) const {
    const MessageListModel* model = modelOf(index);
    if (model) {
        if (const ChatMessage* message = model->messageAt(index.row()))
            return MessageRowLayout::forMessage(*message, contentWidth(), m_font);
    }
    return MessageRowLayout::forLoadEarlier(contentWidth(), m_font);
}

QPointF MessageDelegate::contentOrigin(const QModelIndex& index, const QRect& rowRect) const {
    return QPointF(rowRect.left() + padding, rowRect.top() + gapAbove(index));
}

bool MessageDelegate::measureExactly(const QModelIndex& index) {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    if (!message)
        return false;
    Measured& measured = m_heights[message->id];
    if (measured.exact && measured.width == m_rowWidth)
        return false;
    const int height = layoutFor(index).height();
    const bool changed = measured.width != m_rowWidth || measured.height != height;
    measured = Measured{m_rowWidth, height, true};
    return changed;
}

void MessageDelegate::forget(qint64 message) {
    m_heights.remove(message);
}

void MessageDelegate::forgetAll() {
    m_heights.clear();
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    int height = 0;
    if (!message) {
        height = layoutFor(index).height();
    } else {
        Measured& measured = m_heights[message->id];
        if (measured.width != m_rowWidth) {
            measured = Measured{m_rowWidth,
                                MessageRowLayout::estimatedHeight(*message, contentWidth(), m_font),
                                false};
        }
        height = measured.height;
    }
    return QSize(m_rowWidth, gapAbove(index) + height);
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const MessageRowLayout layout = layoutFor(index);
    const bool pressed = m_pressedRow.isValid() && m_pressedRow == index;
    layout.paint(*painter, contentOrigin(index, option.rect), option,
                 pressed ? m_pressedPart : MessageRowLayout::Part::None);
}

bool MessageDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const MessageRowLayout layout = layoutFor(index);
    const MessageRowLayout::Part part =
        layout.partAt(mouse->position() - contentOrigin(index, option.rect));
    if (type == QEvent::MouseButtonRelease) {
        const bool clicked = m_pressedRow == index && part != MessageRowLayout::Part::None &&
                             part == m_pressedPart;
        m_pressedRow = QPersistentModelIndex();
        m_pressedPart = MessageRowLayout::Part::None;
        if (clicked && part == MessageRowLayout::Part::LoadEarlierButton)
            emit loadEarlierClicked();
        return clicked;
    }
    if (part == MessageRowLayout::Part::None)
        return false;
    m_pressedRow = index;
    m_pressedPart = part;
    return true;
}

} // namespace nerio
