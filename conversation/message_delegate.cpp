#include "message_delegate.h"

#include "app/typography.h"
#include "message_list_model.h"

#include <QMouseEvent>
#include <QPainter>

namespace nerio {

MessageDelegate::MessageDelegate(const MessageListModel& model, QObject* parent)
    : QAbstractItemDelegate(parent)
    , m_model(model)
    , m_font(styleFont(TextStyle::Body))
    , m_estimate(contentWidth(), m_font) {}

void MessageDelegate::setRowWidth(int width) {
    if (width == m_rowWidth)
        return;
    m_rowWidth = width;
    m_estimate = MessageRowLayout::Estimate(contentWidth(), m_font);
}

int MessageDelegate::contentWidth() const {
    return std::max(1, m_rowWidth - 2 * padding);
}

const MessageListModel* MessageDelegate::modelOf(const QModelIndex& index) const {
    return index.model() == &m_model ? &m_model : nullptr;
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
    auto measured = m_heights.find(message->id);
    if (measured != m_heights.end() && measured->width == m_rowWidth)
        return false;
    const int reported = measured != m_heights.end() ? -1 : m_estimate.height(*message);
    const int height = layoutFor(index).height();
    m_heights.insert(message->id, Measured{m_rowWidth, height});
    return height != reported;
}

bool MessageDelegate::isMeasured(const QModelIndex& index) const {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    if (!message)
        return true;
    const auto measured = m_heights.constFind(message->id);
    return measured != m_heights.cend() && measured->width == m_rowWidth;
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
        // Only rows laid out are kept; the others are estimated again, which costs less than
        // keeping an entry for every row of a long history.
        const auto measured = m_heights.constFind(message->id);
        height = measured != m_heights.cend() && measured->width == m_rowWidth
                     ? measured->height
                     : m_estimate.height(*message);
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
