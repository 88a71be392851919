/*
 * Paints, measures and hit-tests the rows of a message list, taking the geometry from a
 * MessageRowLayout that layoutFor() builds and caches by message id. A row's height is an estimate
 * until measureExactly() lays the row out; from then on rowHeight() returns the exact one. Cached
 * layouts and heights record the width they were made for, but not the viewer, compactness or
 * direction, so changing one of those empties both caches. Mouse clicks and activate() meet in
 * clicked(), which turns the part that was hit into a signal.
 */
#include "message_delegate.h"

#include "controls/emoji_fonts.h"
#include "controls/focus_ring.h"
#include "controls/typography.h"
#include "message_list_model.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace nerio {

namespace {

// About three screens of rows keep their layouts.
constexpr int cachedLayouts = 300;

// Shows a pressed or released part at once.
void repaint(const QStyleOptionViewItem& option) {
    // The option carries the view as a const widget, but its viewport can still be updated.
    // Without a view nothing is repainted.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        view->viewport()->update();
}

} // namespace

// The estimate needs the font, and the one-line height needs the estimate, so they have to be
// initialised in this order.
MessageDelegate::MessageDelegate(const MessageListModel& model, QObject* parent)
    : QAbstractItemDelegate(parent)
    , m_model(model)
    , m_font(textFontWithEmoji(styleFont(TextStyle::Body)))
    , m_direction(QGuiApplication::layoutDirection())
    , m_estimate(contentWidth(), m_font)
    , m_oneLine(m_estimate.height(ChatMessage()))
    , m_layouts(cachedLayouts) {
}

MessageDelegate::~MessageDelegate() = default;

// The caches are not emptied: entries of another width are passed over when read and replaced when
// the row is laid out again. Only the estimate, which is tied to one width, has to be rebuilt.
void MessageDelegate::setRowWidth(int width) {
    if (width == m_rowWidth)
        return;
    m_rowWidth = width;
    m_estimate = MessageRowLayout::Estimate(contentWidth(), m_font);
    m_oneLine = m_estimate.height(ChatMessage());
}

int MessageDelegate::contentWidth() const {
    // A row narrower than its two paddings would give zero or less; layouts get at least one
    // pixel.
    return std::max(1, m_rowWidth - 2 * padding);
}

void MessageDelegate::setViewer(std::optional<qint64> user) {
    if (user == m_viewer)
        return;
    m_viewer = user;
    settingChanged();
}

void MessageDelegate::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    settingChanged();
}

void MessageDelegate::setDirection(Qt::LayoutDirection direction) {
    if (direction == m_direction)
        return;
    m_direction = direction;
    settingChanged();
}

// The pressed part goes too, since it was found in a layout that no longer applies.
void MessageDelegate::settingChanged() {
    forgetAll();
    m_pressedRow = QPersistentModelIndex();
    m_pressed = {};
}

// Outlines affect painting only, so the caches stay valid. Nothing is repainted from here.
void MessageDelegate::setOutlined(QSet<qint64> selected, std::optional<qint64> focused) {
    m_selected = std::move(selected);
    m_focused = focused;
}

void MessageDelegate::setTextSelection(
    std::optional<std::pair<qint64, MessageRowLayout::TextRange>> selection) {
    m_textSelection = selection;
}

// An invalid index, or one of another model, gives null; the callers then treat the row as one
// without a message.
const MessageListModel* MessageDelegate::modelOf(const QModelIndex& index) const {
    return index.model() == &m_model ? &m_model : nullptr;
}

int MessageDelegate::gapAbove(const QModelIndex& index) {
    return index.row() == 0 ? padding : spacing;
}

// Without a known viewer, no message counts as the viewer's own.
MessageRowLayout::Setting MessageDelegate::settingFor(const ChatMessage& message) const {
    return {m_viewer && *m_viewer == message.sender, m_compact, m_direction};
}

// The result is shared because the cache may drop an entry while a caller still uses its layout. A
// row without a message gets the "load earlier" layout, built anew on each call.
std::shared_ptr<const MessageRowLayout> MessageDelegate::layoutFor(const QModelIndex& index) const {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    if (!message)
        return std::make_shared<const MessageRowLayout>(
            MessageRowLayout::forLoadEarlier(contentWidth(), m_font));
    if (const Cached* cached = m_layouts.object(message->id); cached && cached->width == m_rowWidth)
        return cached->layout;
    auto layout = std::make_shared<const MessageRowLayout>(
        MessageRowLayout::forMessage(*message, contentWidth(), m_font, settingFor(*message)));
    m_layouts.insert(message->id, new Cached{m_rowWidth, layout});
    return layout;
}

// Painting and hit-testing both start from this point, so a click lands on the part drawn there.
QPointF MessageDelegate::contentOrigin(const QModelIndex& index, const QRect& rowRect) const {
    return QPointF(rowRect.left() + padding, rowRect.top() + gapAbove(index));
}

// Lays the row out and returns whether its height differs from the one reported so far. With an
// estimate of 60, an exact height of 60 returns false and 84 returns true. A row already measured
// at this width returns false at once.
bool MessageDelegate::measureExactly(const QModelIndex& index) {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    if (!message)
        return false;
    auto measured = m_heights.find(message->id);
    if (measured != m_heights.end() && measured->width == m_rowWidth)
        return false;
    // An entry left from another width makes the reported height -1, which no real height equals,
    // so the row counts as changed.
    const int reported = measured != m_heights.end() ? -1 : m_estimate.height(*message);
    const int height = layoutFor(index)->height();
    m_heights.insert(message->id, Measured{m_rowWidth, height});
    m_lowestMeasured = std::min(m_lowestMeasured, message->id);
    m_highestMeasured = std::max(m_highestMeasured, message->id);
    return height != reported;
}

bool MessageDelegate::isMeasured(const QModelIndex& index) const {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    if (!message)
        return true;
    // Rows without a message returned true above because rowHeight() takes their height from a
    // layout, not from an estimate.
    return measuredAt(message->id) != nullptr;
}

const MessageDelegate::Measured* MessageDelegate::measuredAt(qint64 message) const {
    // Ids outside the measured range are turned away without a hash lookup. The range may be wider
    // than the entries, as forget() does not narrow it; that costs a lookup but gives no wrong
    // answer.
    if (message < m_lowestMeasured || message > m_highestMeasured)
        return nullptr;
    const auto measured = m_heights.constFind(message);
    return measured != m_heights.cend() && measured->width == m_rowWidth ? &*measured : nullptr;
}

// Has to be called when a message's content changes: entries are matched by id and width alone, so
// a stale one would still be used.
void MessageDelegate::forget(qint64 message) {
    m_heights.remove(message);
    m_layouts.remove(message);
}

void MessageDelegate::forgetAll() {
    m_heights.clear();
    // With the ends crossed over, every id lies outside the range until the first measurement sets
    // both.
    m_lowestMeasured = std::numeric_limits<qint64>::max();
    m_highestMeasured = std::numeric_limits<qint64>::min();
    m_layouts.clear();
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return QSize(m_rowWidth, rowHeight(index));
}

int MessageDelegate::rowHeight(const QModelIndex& index) const {
    const MessageListModel* model = modelOf(index);
    const ChatMessage* message = model ? model->messageAt(index.row()) : nullptr;
    int height = 0;
    if (!message) {
        height = layoutFor(index)->height();
    } else {
        // Only rows laid out are kept; the others are estimated again, which costs less than
        // keeping an entry for every row of a long history.
        const Measured* measured = measuredAt(message->id);
        height = measured ? measured->height : m_estimate.height(*message);
    }
    // The gap belongs to the row's height, and contentOrigin() skips the same amount; the two must
    // agree.
    return gapAbove(index) + height;
}

void MessageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const std::shared_ptr<const MessageRowLayout> layout = layoutFor(index);
    const ChatMessage* message = m_model.messageAt(index.row());
    MessageRowLayout::Look look;
    look.scheme = colorSchemeOf(option.palette);
    look.outlined = message && (m_selected.contains(message->id) || m_focused == message->id);
    if (m_pressedRow.isValid() && m_pressedRow == index)
        look.pressed = m_pressed;
    look.images = m_images;
    if (message && m_textSelection && m_textSelection->first == message->id)
        look.selection = m_textSelection->second;
    const QPointF origin = contentOrigin(index, option.rect);
    layout->paint(*painter, origin, option, look);
    // The keyboard's row: a ring just outside the row's outline, in the gap around it, or
    // around the part of it the keys are on, on each line of a link or mention that wraps.
    if (showsFocusRing(option)) {
        // A part this layout does not have also gives an empty list, and the ring then goes around
        // the whole row.
        const QList<QRectF> part = m_keyPart.part == MessageRowLayout::Part::None
                                       ? QList<QRectF>()
                                       : layout->partRects(m_keyPart.part, m_keyPart.index);
        for (const QRectF& line : part)
            paintFocusRing(*painter, option.palette, line.translated(origin).adjusted(-3, -3, 3, 3),
                           8);
        if (part.isEmpty())
            paintFocusRing(
                *painter, option.palette,
                QRectF(origin, QSizeF(contentWidth(), layout->height())).adjusted(-4, -4, 4, 4),
                20);
    }
}

bool MessageDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    using Part = MessageRowLayout::Part;
    const auto type = event->type();
    // The second press of a double click arrives as a double-click event. Handling it like a press
    // makes two quick clicks count as two.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const std::shared_ptr<const MessageRowLayout> layout = layoutFor(index);
    const MessageRowLayout::Hit hit =
        layout->hitAt(mouse->position() - contentOrigin(index, option.rect));
    const qint64 message = m_model.idAt(index.row());

    if (mouse->button() == Qt::RightButton) {
        if (type == QEvent::MouseButtonPress && message != 0 && hit.part != Part::None)
            emit contextMenuRequested(message, mouse->globalPosition().toPoint());
        // The release of the right button is consumed as well, but the menu is requested on the
        // press alone.
        return message != 0 && hit.part != Part::None;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    if (type == QEvent::MouseButtonRelease) {
        // A click needs press and release on the same part of the same row: pressing one link and
        // releasing on another does nothing. This is worked out before the pressed state is
        // cleared below.
        const bool wasPressed = m_pressedRow == index && hit.part != Part::None && hit == m_pressed;
        m_pressedRow = QPersistentModelIndex();
        m_pressed = {};
        if (wasPressed)
            clicked(index, *layout, hit);
        repaint(option);
        return wasPressed;
    }
    if (hit.part == Part::None)
        return false;
    // A persistent index follows its row when rows are inserted above it between press and
    // release.
    m_pressedRow = index;
    m_pressed = hit;
    repaint(option);
    return true;
}

// Triggers a part without the mouse. Part::None stands for the row as a whole, or for the button
// on a row without a message; a part that is not among the layout's controls is ignored.
void MessageDelegate::activate(const QModelIndex& index, MessageRowLayout::Hit part) {
    using Part = MessageRowLayout::Part;
    if (!index.isValid() || index.model() != &m_model)
        return;
    const std::shared_ptr<const MessageRowLayout> layout = layoutFor(index);
    if (part.part == Part::None)
        part = {m_model.idAt(index.row()) != 0 ? Part::Row : Part::LoadEarlierButton};
    else if (!layout->controls().contains(part))
        return;
    clicked(index, *layout, part);
}

// The hit must come from this very layout: its text, location and file are dereferenced without a
// check.
void MessageDelegate::clicked(const QModelIndex& index, const MessageRowLayout& layout,
                              MessageRowLayout::Hit hit) {
    using Part = MessageRowLayout::Part;
    switch (hit.part) {
    case Part::LoadEarlierButton:
        emit loadEarlierClicked();
        break;
    case Part::Row:
        emit rowClicked(m_model.idAt(index.row()));
        break;
    case Part::Piece: {
        const TextPiece& piece = layout.text()->pieces().at(hit.index);
        // A piece that is not a link is reported as a mention.
        if (piece.kind == TextPiece::Kind::Link)
            emit linkClicked(piece.destination);
        else
            emit mentionClicked(piece.username);
        break;
    }
    case Part::LocationCard:
        emit locationClicked(layout.location()->lat, layout.location()->lon);
        break;
    case Part::Photo:
        emit photoClicked(*layout.file(hit));
        break;
    case Part::Voice:
        emit voiceClicked(*layout.file(hit));
        break;
    case Part::File:
    case Part::SaveImage:
        emit saveClicked(*layout.file(hit));
        break;
    case Part::None:
        break;
    }
}

} // namespace nerio
