/*
 * Measures a chat row once for a given width and font, then answers painting, hit-testing and
 * keyboard questions from the stored rectangles. A row is built by one of the static factories, as
 * either a message or the load-earlier button, and the m_message flag sends later calls down the
 * matching path. Message rows are laid out left to right first and flipped at the end for
 * right-to-left. Painting and hit-testing share the same rectangles, so a part answers where it is
 * drawn. A separate estimator guesses heights from character counts without building any text
 * block.
 */
#include "message_row_layout.h"

#include "controls/attachment_kinds.h"
#include "controls/symbols.h"
#include "controls/typography.h"
#include "attachment_views.h"
#include "chat_palette.h"
#include "services/localization.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>

#include <cmath>

namespace nerio {

namespace {

// Padding applies on each side of the bubble's content, so widths and heights count it twice; the
// spacing goes only between neighbouring items.
constexpr qreal bubblePadding = 14;
constexpr qreal bubbleSpacing = 7;
constexpr qreal bubbleRadius = 16;
constexpr qreal rowSpacing = 8; // between the bubble and the free side
constexpr qreal footerSpacing = 8;
constexpr qreal saveImageSide = 18;
constexpr qreal fileSymbolSide = 13;
constexpr qreal fileSymbolGap = 4;

// The text size is widened by 16 and heightened by 4 before the style adds its own frame and
// margins.
QSize buttonSize(const QString& title, const QFont& font, const QWidget* widget) {
    QStyleOptionButton option;
    option.text = title;
    option.fontMetrics = QFontMetrics(font);
    const QSize text = option.fontMetrics.size(Qt::TextShowMnemonic, title);
    const QStyle* style = widget ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_PushButton, &option, text + QSize(16, 4), widget);
}

// Used both to measure and elide file names and to draw them. A different font in either place
// would make labels overflow or leave gaps; the same goes for timeFont() and the time.
QFont captionFont() {
    return styleFont(TextStyle::Caption);
}

QFont timeFont() {
    return systemFont(10);
}

qreal freeSide(bool compact) {
    return compact ? 20 : 80;
}

// Flips a rectangle within the row: at width 400, one spanning 10 to 110 comes to span 290 to 390.
// A null rectangle stays at the origin, so an absent part keeps its default value.
QRectF mirrored(const QRectF& rect, int width) {
    if (rect.isNull())
        return rect;
    return QRectF(width - rect.right(), rect.top(), rect.width(), rect.height());
}

} // namespace

MessageRowLayout::MessageRowLayout() = default;
MessageRowLayout::MessageRowLayout(MessageRowLayout&&) noexcept = default;
MessageRowLayout& MessageRowLayout::operator=(MessageRowLayout&&) noexcept = default;
MessageRowLayout::~MessageRowLayout() = default;

// Works in three passes: collect the items with their sizes, derive the bubble from the sizes,
// then write each position back through the item's pointer.
MessageRowLayout MessageRowLayout::forMessage(const ChatMessage& message, int width,
                                              const QFont& font, const Setting& setting) {
    MessageRowLayout layout;
    layout.m_font = font;
    layout.m_message = true;
    layout.m_own = setting.own;
    layout.m_locked = message.locked;
    // Mirroring moves the rectangles only, so the direction is kept for paint(), which arranges
    // the insides of voice and file attachments by it.
    layout.m_direction = setting.direction;
    layout.m_width = width;

    // The widest a line of text may be. At width 400 and not compact this is 400 - 80 - 8 - 28 =
    // 284; a very narrow row stops at 40, even if the bubble then outgrows the row.
    const qreal widest =
        std::max<qreal>(width - freeSide(setting.compact) - rowSpacing - 2 * bubblePadding, 40);

    // The items of the bubble, top to bottom, each with its size; placed below.
    struct Item {
        // Points into the layout being built, so the layout must not move, nor its attachment list
        // grow, until the positions are written.
        QRectF* rect;
        QSizeF size;
    };
    QList<Item> items;
    // A locked message is never read as a location; it goes through shownText() like plain text. A
    // message with neither location nor text gets no text block, and its bubble may hold the
    // footer alone.
    layout.m_location = message.locked ? std::nullopt : readLocation(message.text);
    if (layout.m_location) {
        items.append({&layout.m_card, QSizeF(LocationCard::size)});
        if (!layout.m_location->note.isEmpty()) {
            layout.m_note = std::make_unique<TextBlock>(layout.m_location->note, font, widest);
            items.append({&layout.m_noteRect, layout.m_note->size()});
        }
    } else if (const QString text = shownText(message); !text.isEmpty()) {
        layout.m_text = std::make_unique<TextBlock>(
            MessageText::parts(TextBlock::shownPart(text)), text, font, widest);
        items.append({&layout.m_textRect, layout.m_text->size()});
    }

    const QFontMetricsF caption(captionFont());
    layout.m_attachments.reserve(message.attachments.size());
    for (const Row& file : message.attachments) {
        Attachment attachment;
        attachment.file = file;
        // Voice is tested before image, so a file that passes both tests counts as voice.
        // Estimate::height() tests in the same order and has to keep doing so for its heights to
        // match.
        if (voiceFile(file)) {
            attachment.part = Part::Voice;
            attachment.rect.setSize(QSizeF(VoiceBubble::size));
        } else if (imageFile(file)) {
            attachment.part = Part::Photo;
            attachment.rect.setSize(QSizeF(ChatPhoto::size));
            // Taken before the append, so the current size is the index this attachment is about
            // to get: a document followed by a picture gives 1. It stays -1 without a picture,
            // which also leaves out the save-image button.
            if (layout.m_firstImage < 0)
                layout.m_firstImage = int(layout.m_attachments.size());
        } else {
            attachment.part = Part::File;
            // Symbol and gap take 17 of the available width, so at 284 the name gets 267. Eliding
            // in the middle keeps the file extension readable.
            attachment.label = caption.elidedText(file.fileName(), Qt::ElideMiddle,
                                                  widest - fileSymbolSide - fileSymbolGap);
            attachment.rect.setSize(
                QSizeF(fileSymbolSide + fileSymbolGap + caption.horizontalAdvance(attachment.label),
                       std::max(fileSymbolSide, caption.height())));
        }
        layout.m_attachments.append(attachment);
    }
    // A second loop, because pointers to the rectangles hold only once the list has stopped
    // growing.
    for (Attachment& attachment : layout.m_attachments)
        items.append({&attachment.rect, attachment.rect.size()});

    // The footer: the time, and the save-image button when there is a picture.
    layout.m_timeText = clockText(message.date);
    const QFontMetricsF time(timeFont());
    QSizeF footer(std::ceil(time.horizontalAdvance(layout.m_timeText)), std::ceil(time.height()));
    // With a picture, a time 30 wide makes a footer 30 + 8 + 18 = 56 wide and at least 18 high.
    if (layout.m_firstImage >= 0)
        footer = QSizeF(footer.width() + footerSpacing + saveImageSide,
                        std::max(footer.height(), saveImageSide));
    QRectF footerRect;
    items.append({&footerRect, footer});

    // The bubble around the items.
    qreal inner = 0;
    qreal height = 0;
    for (const Item& item : items) {
        inner = std::max(inner, item.size.width());
        height += item.size.height();
    }
    // The footer is always among the items, so the count is at least one and the spacing cannot go
    // negative. Items 40 and 12 high give 40 + 12 + 7 = 59, and a bubble 87 high.
    height += bubbleSpacing * (items.size() - 1);
    const QSizeF bubble(inner + 2 * bubblePadding, height + 2 * bubblePadding);
    // Own messages end at the right edge, others start at 0; mirror() swaps the sides later if
    // needed.
    layout.m_bubble = QRectF(QPointF(setting.own ? width - bubble.width() : 0, 0), bubble);
    qreal y = bubblePadding;
    for (const Item& item : items) {
        // Items narrower than the bubble line up with the side the bubble itself leans to.
        const qreal x = setting.own ? layout.m_bubble.right() - bubblePadding - item.size.width()
                                    : layout.m_bubble.left() + bubblePadding;
        *item.rect = QRectF(QPointF(x, y), item.size);
        y += item.size.height() + bubbleSpacing;
    }
    // The time keeps its own height and is centred in the footer, which the save-image button may
    // have made taller.
    layout.m_time = QRectF(
        footerRect.topLeft() + QPointF(0, (footerRect.height() - std::ceil(time.height())) / 2),
        QSizeF(std::ceil(time.horizontalAdvance(layout.m_timeText)), std::ceil(time.height())));
    if (layout.m_firstImage >= 0)
        layout.m_saveImage = QRectF(footerRect.right() - saveImageSide,
                                    footerRect.top() + (footerRect.height() - saveImageSide) / 2,
                                    saveImageSide, saveImageSide);
    if (message.locked) {
        // The extra 8 is the margin of 4 on each side that paint() takes off again around the lock
        // symbol.
        const qreal side = QFontMetricsF(captionFont()).height() + 8;
        layout.m_badge = QRectF(layout.m_bubble.right() - side, 0, side, side);
    }
    layout.m_height = int(std::ceil(bubble.height()));
    // Must come last, when every rectangle is final; anything placed after it would stay in
    // left-to-right coordinates.
    if (setting.direction == Qt::RightToLeft)
        layout.mirror(width);
    return layout;
}

// Every rectangle a message row stores has to be listed here, or it stays behind when the rest of
// the row flips. The load-earlier button is not, as it is centred and belongs to another kind of
// row.
void MessageRowLayout::mirror(int width) {
    for (QRectF* rect :
         {&m_bubble, &m_badge, &m_textRect, &m_card, &m_noteRect, &m_time, &m_saveImage})
        *rect = mirrored(*rect, width);
    for (Attachment& attachment : m_attachments)
        attachment.rect = mirrored(attachment.rect, width);
}

MessageRowLayout MessageRowLayout::forMessage(const ChatMessage& message, int width,
                                              const QFont& font) {
    return forMessage(message, width, font, Setting());
}

// Leaves m_message false, which is what makes hitAt(), controls() and paint() treat the row as a
// button.
MessageRowLayout MessageRowLayout::forLoadEarlier(int width, const QFont& font) {
    MessageRowLayout layout;
    layout.m_font = font;
    layout.m_width = width;
    layout.m_buttonTitle = localized(u"Load earlier messages");
    const QSize size = buttonSize(layout.m_buttonTitle, font, nullptr);
    layout.m_button = QRectF(QPointF((width - size.width()) / 2.0, 0), QSizeF(size));
    layout.m_height = size.height();
    return layout;
}

// Takes the free side of a row that is not compact. At width 400 and an average character width of
// 7, 284 / 7 gives 40 characters per line; the minimum of 1 keeps height() from dividing by zero.
MessageRowLayout::Estimate::Estimate(int width, const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal textWidth = std::max<qreal>(width - 80 - rowSpacing - 2 * bubblePadding, 40);
    m_charactersPerLine =
        std::max<qsizetype>(1, qsizetype(std::floor(textWidth / metrics.averageCharWidth())));
    m_lineSpacing = metrics.lineSpacing();
    m_footer = std::ceil(QFontMetricsF(timeFont()).height());
}

int MessageRowLayout::Estimate::height(const ChatMessage& message) const {
    // Asked for every row out of sight on each layout: whole numbers where they do.
    const qsizetype shown = std::min(message.text.size(), TextBlock::shownLength + 1);
    // Division rounded up: 100 characters at 40 per line give (100 + 39) / 40 = 3 lines. An empty
    // text still counts as one line, and line breaks in the text are not considered.
    const qsizetype lines =
        std::max<qsizetype>(1, (shown + m_charactersPerLine - 1) / m_charactersPerLine);
    // One spacing here separates text and footer; each attachment below brings its own. A location
    // message is estimated as text too, since reading it is left to the real layout.
    qreal height = 2 * bubblePadding + lines * m_lineSpacing + bubbleSpacing + m_footer;
    for (const Row& file : message.attachments) {
        height += bubbleSpacing + (voiceFile(file)   ? VoiceBubble::size.height()
                                   : imageFile(file) ? ChatPhoto::size.height()
                                                     : m_lineSpacing);
    }
    return int(std::ceil(height));
}

// Tests the small parts before the bubble that contains them, so the first match is the most
// specific one. Parts the row lacks have empty rectangles, which contain no point.
MessageRowLayout::Hit MessageRowLayout::hitAt(QPointF point) const {
    if (!m_message) {
        if (!m_button.isEmpty() && m_button.contains(point))
            return {Part::LoadEarlierButton};
        return {};
    }
    // The right and bottom edges are exclusive: in a row 400 wide, x = 399.5 is inside and x = 400
    // is not.
    if (point.x() < 0 || point.y() < 0 || point.x() >= m_width || point.y() >= m_height)
        return {};
    if (m_saveImage.contains(point))
        return {Part::SaveImage, m_firstImage};
    for (int i = 0; i < m_attachments.size(); ++i) {
        if (m_attachments.at(i).rect.contains(point))
            return {m_attachments.at(i).part, i};
    }
    if (m_card.contains(point))
        return {Part::LocationCard};
    if (m_text) {
        // The text block works in its own coordinates, hence the subtraction. A negative result
        // falls through to the bubble, as does a point on a location's note, whose pieces are not
        // looked up.
        const int piece = m_text->pieceAt(point - m_textRect.topLeft());
        if (piece >= 0)
            return {Part::Piece, piece};
    }
    // Everything the message shows lies on its bubble, the lock badge included.
    if (m_bubble.contains(point))
        return {Part::Row};
    return {};
}

QList<MessageRowLayout::Hit> MessageRowLayout::controls() const {
    QList<Hit> parts;
    if (!m_message)
        return parts;
    if (!m_card.isEmpty())
        parts.append({Part::LocationCard});
    if (m_text) {
        const QList<TextPiece>& pieces = m_text->pieces();
        for (int i = 0; i < pieces.size(); ++i) {
            // Plain stretches of text are skipped, and so are links or mentions without a
            // rectangle, which could not be pointed at or outlined.
            if (pieces.at(i).kind != TextPiece::Kind::Plain && !partRect(Part::Piece, i).isEmpty())
                parts.append({Part::Piece, i});
        }
    }
    for (int i = 0; i < m_attachments.size(); ++i)
        parts.append({m_attachments.at(i).part, i});
    if (!m_saveImage.isEmpty())
        parts.append({Part::SaveImage, m_firstImage});
    return parts;
}

QRectF MessageRowLayout::partRect(Part part, int index) const {
    switch (part) {
    case Part::LoadEarlierButton:
        return m_button;
    case Part::Row:
        return m_bubble;
    case Part::LocationCard:
        return m_card;
    case Part::SaveImage:
        return m_saveImage;
    case Part::Photo:
    case Part::Voice:
    case Part::File:
        // The index must name an attachment of the requested kind: asking for Photo 0 when
        // attachment 0 is a voice message gives an empty rectangle.
        if (index >= 0 && index < m_attachments.size() && m_attachments.at(index).part == part)
            return m_attachments.at(index).rect;
        return {};
    case Part::Piece:
        return m_text ? m_text->pieceRect(index).translated(m_textRect.topLeft()) : QRectF();
    case Part::None:
        break;
    }
    return {};
}

// A link broken over two lines yields two rectangles, where partRect() has one to give. Parts
// without a rectangle yield an empty list, not a list with an empty entry.
QList<QRectF> MessageRowLayout::partRects(Part part, int index) const {
    if (part != Part::Piece) {
        const QRectF rect = partRect(part, index);
        return rect.isEmpty() ? QList<QRectF>() : QList<QRectF>{rect};
    }
    QList<QRectF> rects = m_text ? m_text->pieceRects(index) : QList<QRectF>();
    for (QRectF& rect : rects)
        rect.translate(m_textRect.topLeft());
    return rects;
}

// A save-image hit carries the index of the first picture, so it resolves like a photo. The range
// check alone is not enough: a text piece's index may also fall within the attachments, and the
// switch turns it away.
std::optional<Row> MessageRowLayout::file(Hit hit) const {
    if (hit.index < 0 || hit.index >= m_attachments.size())
        return std::nullopt;
    switch (hit.part) {
    case Part::Photo:
    case Part::Voice:
    case Part::File:
    case Part::SaveImage:
        return m_attachments.at(hit.index).file;
    default:
        return std::nullopt;
    }
}

QList<Row> MessageRowLayout::photos() const {
    QList<Row> result;
    for (const Attachment& attachment : m_attachments) {
        if (attachment.part == Part::Photo)
            result.append(attachment.file);
    }
    return result;
}

void MessageRowLayout::paintButton(QPainter& painter, QPointF origin,
                                   const QStyleOptionViewItem& option, bool pressed) const {
    if (m_button.isEmpty())
        return;
    QStyleOptionButton button;
    button.initFrom(option.widget);
    button.rect = m_button.translated(origin).toRect();
    button.text = m_buttonTitle;
    button.fontMetrics = QFontMetrics(m_font);
    button.palette = option.palette;
    // Assigned, not added, so whatever state initFrom() took from the whole list widget does not
    // show on the button.
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    if (pressed)
        button.state |= QStyle::State_Sunken;
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    painter.save();
    painter.setFont(m_font);
    style->drawControl(QStyle::CE_PushButton, &button, &painter, option.widget);
    painter.restore();
}

// Moves the painter to the row's origin so that the stored rectangles can be used unchanged, and
// fills the bubble first because everything else is drawn on top of it.
void MessageRowLayout::paint(QPainter& painter, QPointF origin, const QStyleOptionViewItem& option,
                             const Look& look) const {
    if (!m_message) {
        paintButton(painter, origin, option, look.pressed.part == Part::LoadEarlierButton);
        return;
    }
    const QPalette& palette = option.palette;
    const QColor ink = primaryForeground(palette);
    // Times and file details sit on the bubble, which itself is a tint over the page.
    const QColor bubbleShown = compositedOver(chat_palette::bubbleFill(m_own, look.scheme),
                                              chat_palette::pageFill(look.scheme));
    const QColor secondary = secondaryOn(palette, bubbleShown);
    const QColor blue = systemBlue(look.scheme);
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath bubble;
    bubble.addRoundedRect(m_bubble, bubbleRadius, bubbleRadius);
    painter.fillPath(bubble, chat_palette::bubbleFill(m_own, look.scheme));

    // One range serves two blocks, and its note flag says which. With note set and characters 3 to
    // 8, the text gets the empty range 0 to 0 and the note gets 3 to 8.
    const TextRange selected = look.selection.value_or(TextRange());
    if (m_text)
        m_text->draw(painter, m_textRect.topLeft(), ink, blue, &palette,
                     selected.note ? 0 : selected.start, selected.note ? 0 : selected.end);
    if (m_location) {
        LocationCard::paint(painter, m_card, m_location->lat, m_location->lon,
                            look.images ? look.images->tiles() : nullptr);
        if (m_note)
            m_note->draw(painter, m_noteRect.topLeft(), ink, blue, &palette,
                         selected.note ? selected.start : 0, selected.note ? selected.end : 0);
    }

    // Previews are requested in device pixels, so a screen with a ratio of 2 gets a picture twice
    // as wide and high and stays sharp.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (int i = 0; i < m_attachments.size(); ++i) {
        const Attachment& attachment = m_attachments.at(i);
        // Compares the index as well as the part, so only the touched one of several files or
        // voice messages looks pressed.
        const bool pressed = look.pressed == Hit{attachment.part, i};
        switch (attachment.part) {
        case Part::Voice:
            VoiceBubble::paint(painter, attachment.rect, m_direction, pressed);
            break;
        case Part::Photo: {
            const QSize pixels = (QSizeF(ChatPhoto::size) * ratio).toSize();
            const QPixmap preview =
                look.images ? look.images->photo(attachment.file, pixels) : QPixmap();
            // A failure is asked for only while there is no preview; without an image source both
            // stay empty.
            const QString failure = look.images && preview.isNull()
                                        ? look.images->photoFailure(attachment.file)
                                        : QString();
            ChatPhoto::paint(painter, attachment.rect, preview, failure,
                             look.images ? look.images->spinnerStep() : 0, palette);
            break;
        }
        case Part::File: {
            const QColor color = pressed ? secondary : ink;
            const bool rightToLeft = m_direction == Qt::RightToLeft;
            // The symbol leads in reading direction. Left to right from x = 14, it spans 14 to 27
            // and the label starts at 31; right to left, it sits at the right end and the label
            // stops 4 before it.
            const QRectF symbol(
                rightToLeft ? attachment.rect.right() - fileSymbolSide : attachment.rect.left(),
                attachment.rect.center().y() - fileSymbolSide / 2, fileSymbolSide, fileSymbolSide);
            paintSymbol(painter, u"arrow.down.doc", symbol, color);
            QRectF label = attachment.rect;
            if (rightToLeft)
                label.setRight(symbol.left() - fileSymbolGap);
            else
                label.setLeft(symbol.right() + fileSymbolGap);
            painter.setFont(captionFont());
            painter.setPen(color);
            painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                             attachment.label);
            break;
        }
        default:
            break;
        }
    }

    // Font and pen are set again here because the attachments above may have changed them.
    painter.setFont(timeFont());
    painter.setPen(secondary);
    painter.drawText(m_time, Qt::AlignCenter | Qt::TextSingleLine, m_timeText);
    if (!m_saveImage.isEmpty()) {
        const bool pressed = look.pressed.part == Part::SaveImage;
        paintSymbol(painter, u"arrow.down.circle.fill", m_saveImage.adjusted(1, 1, -1, -1),
                    pressed ? secondary : ink);
    }
    if (!m_badge.isEmpty())
        paintSymbol(painter, u"lock.trianglebadge.exclamationmark", m_badge.adjusted(4, 4, -4, -4),
                    ink);
    if (look.outlined) {
        painter.setPen(QPen(blue, 2));
        painter.setBrush(Qt::NoBrush);
        // The outline surrounds the whole row, not just the bubble. A pen 2 wide reaches 1 to
        // either side of its line, so the inset of 1 keeps it inside the row.
        painter.drawRoundedRect(QRectF(1, 1, m_width - 2, m_height - 2), bubbleRadius,
                                bubbleRadius);
    }
    painter.restore();
}

} // namespace nerio
