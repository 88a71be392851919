/*
 * Lets the pointer select text inside one message block, either its text or its note, and copies
 * it with the platform's copy key. Mouse events reach the viewport's filter first: a left press
 * records an anchor, moves with the button held turn it into a selection, and the release ends the
 * drag. The selection is held as a message id with text positions, and the row and its layout are
 * looked up again at each use. Each change to it goes on to the delegate, followed by a repaint.
 */
#include "message_text_selection.h"

#include "message_delegate.h"
#include "message_list_model.h"
#include "message_list_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QShortcut>

namespace nerio {

MessageTextSelection::MessageTextSelection(MessageListView& view)
    : QObject(&view)
    , m_view(view)
    , m_viewport(view.viewport()) {
    m_viewport->installEventFilter(this);
    // With the widget context the shortcut fires only while the view itself has the focus, which
    // is why a starting drag takes it.
    auto* copy = new QShortcut(QKeySequence::Copy, &view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] {
        const QString text = selectedText();
        // With nothing selected, the clipboard keeps what it holds.
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    });
}

QString MessageTextSelection::selectedText() const {
    if (!m_selection)
        return {};
    // The id is turned into a row each time, as rows may have moved since the drag; a message no
    // longer in the model gives empty text.
    const int row = m_view.messageModel().rowOf(m_selection->first);
    if (row < 0)
        return {};
    const auto layout = m_view.messageDelegate().layoutFor(m_view.messageModel().index(row));
    const TextBlock* block = m_selection->second.note ? layout->note() : layout->text();
    return block ? block->slice(m_selection->second.start, m_selection->second.end) : QString();
}

void MessageTextSelection::clear() {
    if (!m_selection)
        return;
    m_selection.reset();
    show();
}

void MessageTextSelection::show() {
    m_view.messageDelegate().setTextSelection(m_selection);
    m_view.viewport()->update();
}

// Finds the block strictly under the point, so a press beside the text gives no anchor. An id of 0
// counts as no message.
std::optional<MessageTextSelection::Place> MessageTextSelection::placeAt(QPoint point) const {
    const QModelIndex index = m_view.indexAt(point);
    const qint64 message = index.isValid() ? m_view.messageModel().idAt(index.row()) : 0;
    if (message == 0)
        return std::nullopt;
    const MessageDelegate& rows = m_view.messageDelegate();
    const auto layout = rows.layoutFor(index);
    const QPointF local = QPointF(point) - rows.contentOrigin(index, m_view.visualRect(index));
    for (const bool note : {false, true}) {
        const TextBlock* block = note ? layout->note() : layout->text();
        const QPointF origin = note ? layout->noteOrigin() : layout->textOrigin();
        if (block && QRectF(origin, block->size()).contains(local))
            return Place{message, note, block->cursorAt(local - origin)};
    }
    return std::nullopt;
}

// Unlike placeAt(), this has no bounds check: a pointer above or below the anchor's block takes
// the nearest line, so a drag never leaves the block it began in.
std::optional<int> MessageTextSelection::cursorIn(const Place& anchor, QPoint point) const {
    const int row = m_view.messageModel().rowOf(anchor.message);
    if (row < 0)
        return std::nullopt;
    const QModelIndex index = m_view.messageModel().index(row);
    const MessageDelegate& rows = m_view.messageDelegate();
    const auto layout = rows.layoutFor(index);
    const TextBlock* block = anchor.note ? layout->note() : layout->text();
    if (!block)
        return std::nullopt;
    const QPointF origin = rows.contentOrigin(index, m_view.visualRect(index)) +
                           (anchor.note ? layout->noteOrigin() : layout->textOrigin());
    return block->cursorAt(QPointF(point) - origin);
}

void MessageTextSelection::pointerMoved(QPoint point) {
    using Part = MessageRowLayout::Part;
    const QModelIndex index = m_view.indexAt(point);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (index.isValid()) {
        const MessageDelegate& rows = m_view.messageDelegate();
        const auto layout = rows.layoutFor(index);
        const Part part =
            layout->hitAt(QPointF(point) - rows.contentOrigin(index, m_view.visualRect(index)))
                .part;
        // Parts that answer a click win over the text they lie in, so a link shows the hand and
        // not the text cursor.
        if (part != Part::None && part != Part::Row)
            shape = Qt::PointingHandCursor;
        else if (placeAt(point))
            shape = Qt::IBeamCursor;
    }
    m_view.viewport()->setCursor(shape);
}

bool MessageTextSelection::eventFilter(QObject* watched, QEvent* event) {
    // Only the viewport's own pointer events: the view may be going when others arrive.
    if (watched != m_viewport)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        m_anchor = placeAt(mouse->position().toPoint());
        m_dragging = false;
        // The old selection goes on any left press, even one outside text, and the press still
        // reaches the view.
        clear();
        break;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || !m_anchor) {
            pointerMoved(mouse->position().toPoint());
            break;
        }
        const std::optional<int> cursor = cursorIn(*m_anchor, mouse->position().toPoint());
        // A drag starts once the cursor leaves the anchor's position, so a slightly shaky click
        // stays a click. From anchor 5, a move still at 5 does nothing and one to 8 selects 5 to
        // 8; going back to 5 then leaves an empty range, but it is still a drag.
        if (!cursor || (*cursor == m_anchor->cursor && !m_dragging))
            break;
        if (!m_dragging)
            // Copy is the list's key: selecting text gives it the keys, as a plain click
            // (which leaves the caret where the person writes) does not.
            m_view.setFocus(Qt::MouseFocusReason);
        m_dragging = true;
        // The end may lie before the start when dragging backwards; slice() and draw() accept
        // either order.
        m_selection = {m_anchor->message, {m_anchor->note, m_anchor->cursor, *cursor}};
        show();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // Read before the reset below, since the result decides whether the viewport gets this
        // release.
        const bool dragged = m_dragging;
        m_anchor.reset();
        m_dragging = false;
        // A drag selected text: it is no click.
        return dragged;
    }
    default:
        break;
    }
    return false;
}

} // namespace nerio
