/*
 * Paints conversation rows and supplies their pictures without ever waiting for a load. A paint
 * call asks the picture store for a pixmap of the exact device size; if there is none yet, the row
 * is drawn with a null pixmap and a load starts. When that load succeeds, the arrival signal is
 * passed on through the delegate, and the repaint it prompts asks for the picture again. Row
 * geometry is computed left to right and mirrored only at the moment of drawing.
 */
#include "conversation_delegate.h"

#include "controls/appearance.h"
#include "controls/avatar.h"
#include "controls/emoji_fonts.h"
#include "controls/focus_ring.h"
#include "controls/image_loader.h"
#include "controls/table_text.h"
#include "controls/typography.h"
#include "conversation_list_model.h"
#include "services/localization.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace nerio {

namespace {

constexpr qreal selectionRadius = 14;
constexpr int spacing = 12;
constexpr int lineSpacing = 6;
constexpr int badgeInset = 6;

// Returns `rect` unchanged for left-to-right, else reflected inside `bounds`: with bounds spanning
// x 10 to 289, an avatar at 22 to 65 moves to 234 to 277.
QRect mirrored(const QStyleOptionViewItem& option, const QRect& bounds, const QRect& rect) {
    return QStyle::visualRect(option.direction, bounds, rect);
}

} // namespace

RowPictures::RowPictures(QObject* parent)
    : QObject(parent)
    , m_scaled(200) {
}

void RowPictures::listenTo(ImageLoader& loader) {
    // Without this check each new load would add another pair of connections, and the handlers
    // would run several times per signal.
    if (m_loader == &loader)
        return;
    m_loader = &loader;
    connect(&loader, &ImageLoader::loaded, this, [this](const QUrl& url) {
        // The loader is shared, so signals also come for pictures requested elsewhere; remove() is
        // true only for a load started here.
        if (m_loading.remove(url))
            emit arrived();
    });
    connect(&loader, &ImageLoader::failed, this, [this](const QUrl& url) {
        // Failed addresses are kept for the life of this object, so picture() returns a null
        // pixmap for them at once instead of starting a load on every repaint. No signal is
        // emitted, as the row would look the same.
        if (m_loading.remove(url))
            m_failed.insert(url);
    });
}

QPixmap RowPictures::picture(const QString& path, QSize pixels) {
    const std::optional<QUrl> url = avatarUrl(path);
    if (!url || m_failed.contains(*url))
        return {};
    // A pixmap kept in another size, say after a move to a screen with a different pixel ratio, is
    // passed over; the one made below replaces it under the same address.
    if (const QPixmap* scaled = m_scaled.object(*url); scaled && scaled->size() == pixels)
        return *scaled;
    ImageLoader& loader = ImageLoader::shared();
    if (const std::optional<QImage> image = loader.cached(*url)) {
        const QPixmap scaled = coverPixmap(*image, pixels);
        // The cache owns the pixmap it is given and may delete it to make room; each entry costs
        // 1, so it holds up to 200. Callers therefore get a copy, which shares its pixel data.
        m_scaled.insert(*url, new QPixmap(scaled));
        return scaled;
    }
    if (!m_loading.contains(*url)) {
        // Connecting and recording the address come before load(), so that a result reported
        // during the call itself is still recognised. The m_loading check above keeps repaints
        // from requesting the same picture again.
        listenTo(loader);
        m_loading.insert(*url);
        loader.load(*url);
    }
    return {};
}

ConversationDelegate::ConversationDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
    , m_pictures(new RowPictures(this)) {
    connect(m_pictures, &RowPictures::arrived, this, &ConversationDelegate::pictureArrived);
}

std::optional<QString> ConversationDelegate::badgeText(qint64 unread) {
    if (unread < 1)
        return std::nullopt;
    return tableText(u"%lld").replace(QStringLiteral("%lld"), QString::number(unread));
}

// With the present constants the hint is 88 by 73: 44 for the avatar, 24 of padding and a gap of
// 5. Fonts play no part in it, so larger text does not make rows taller.
QSize ConversationDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The list gives every row its full width; the height is the same for all rows.
    return QSize(avatarSize + 2 * (padding + sideInset), avatarSize + 2 * padding + rowGap);
}

void ConversationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const ColorScheme scheme = colorSchemeOf(option.palette);
    const QRect bounds =
        option.rect.adjusted(sideInset, 0, -sideInset, -rowGap); // the row's rounded box
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // What the row's texts stand on: the page, or the selection's tint over it.
    QColor surface = pageFill(scheme);
    if (index.data(ConversationListModel::SelectedRole).toBool()) {
        QColor highlight = systemBlue(scheme);
        // The tint is painted translucent, while `surface` keeps the opaque blend, from which the
        // colour of the second text line is derived below.
        highlight.setAlphaF(0.1f);
        surface = compositedOver(highlight, surface);
        QPainterPath box;
        box.addRoundedRect(QRectF(bounds), selectionRadius, selectionRadius);
        painter->fillPath(box, highlight);
    }
    if (showsFocusRing(option))
        paintFocusRing(*painter, option.palette, QRectF(bounds), selectionRadius);

    // Laid out left to right, then mirrored for right-to-left languages.
    const QRect content = bounds.adjusted(padding, padding, -padding, -padding);
    const QRect avatarBox(content.left(), content.top() + (content.height() - avatarSize) / 2,
                          avatarSize, avatarSize);
    const QString name = index.data(Qt::DisplayRole).toString();
    // Pictures are requested in device pixels to stay sharp: at ratio 2 the 44-unit avatar needs
    // 88 by 88.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap picture =
        m_pictures->picture(index.data(ConversationListModel::AvatarPathRole).toString(),
                            QSize(avatarSize, avatarSize) * ratio);
    paintAvatar(*painter, QRectF(mirrored(option, bounds, avatarBox)), name, picture, scheme);

    // Last x the texts may use; a badge moves it left.
    int textRight = content.right();
    if (const std::optional<QString> badge =
            badgeText(index.data(ConversationListModel::UnreadRole).toLongLong())) {
        const QFont font = styleFont(TextStyle::Caption, QFont::Bold);
        const QFontMetrics metrics(font);
        const int height = metrics.height() + 2 * badgeInset;
        // The width is at least the height, so a short number gets a circle and a longer one a
        // capsule. With a font height of 14 the badge is 26 high; text 7 wide gives 26, text 28
        // wide gives 40.
        const int width = std::max(height, metrics.horizontalAdvance(*badge) + 2 * badgeInset);
        // QRect's right edge is left + width - 1, hence the + 1: a right edge of 99 and a width of
        // 26 start at 74.
        const QRect capsule(content.right() - width + 1,
                            content.top() + (content.height() - height) / 2, width, height);
        const QRect shown = mirrored(option, bounds, capsule);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(shown), height / 2.0, height / 2.0);
        painter->fillPath(shape, systemBlue(scheme));
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(shown, Qt::AlignCenter, *badge);
        // Taken from the unmirrored capsule, since the text boxes are also laid out left to right.
        // A capsule starting at 74 ends the text at 61, leaving 12 free units.
        textRight = capsule.left() - spacing - 1;
    }

    const QFont nameFont = textFontWithEmoji(styleFont(TextStyle::Headline));
    const QFont kindFont = styleFont(TextStyle::Caption);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics kindMetrics(kindFont);
    const int textLeft = avatarBox.right() + 1 + spacing;
    // A very narrow row could make this negative; at 0 the boxes stay valid.
    const int textWidth = std::max(0, textRight - textLeft + 1);
    const int textHeight = nameMetrics.height() + lineSpacing + kindMetrics.height();
    // Both lines are centred as one block: heights of 20 and 14 with the 6 between make 40, which
    // starts 2 below the top of a 44-high content area.
    const int top = content.top() + (content.height() - textHeight) / 2;
    const Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    const int flags = Qt::TextSingleLine; // names with line breaks stay on one line
    const QRect nameBox(textLeft, top, textWidth, nameMetrics.height());
    const QRect kindBox(textLeft, nameBox.bottom() + 1 + lineSpacing, textWidth,
                        kindMetrics.height());

    painter->setFont(nameFont);
    painter->setPen(primaryForeground(option.palette));
    // Mirroring moves the box; visualAlignment turns left into right, so that a short name stays
    // next to the avatar.
    painter->drawText(mirrored(option, bounds, nameBox),
                      int(QStyle::visualAlignment(option.direction, align)) | flags,
                      nameMetrics.elidedText(name, Qt::ElideRight, textWidth));

    const QString kind = index.data(ConversationListModel::GroupRole).toBool()
                             ? localized(u"Group conversation")
                             : localized(u"Encrypted conversation");
    painter->setFont(kindFont);
    painter->setPen(secondaryOn(option.palette, surface));
    painter->drawText(mirrored(option, bounds, kindBox),
                      int(QStyle::visualAlignment(option.direction, align)) | flags,
                      kindMetrics.elidedText(kind, Qt::ElideRight, textWidth));
    painter->restore();
}

} // namespace nerio
