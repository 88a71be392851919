#pragma once

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

#include <optional>

namespace nerio {

class ImageLoader;

// The pictures of list rows: loaded through the shared image loader when a row is painted
// (so only for rows on screen) and kept scaled for painting.
class RowPictures : public QObject {
    Q_OBJECT

public:
    explicit RowPictures(QObject* parent = nullptr);

    // The picture of the avatar path `path` covering `pixels`; a null pixmap while it loads,
    // and for paths without a picture. A load started here ends in arrived().
    QPixmap picture(const QString& path, QSize pixels);

signals:
    void arrived();

private:
    // The shared loader can be replaced; the one in use now is the one listened to.
    void listenTo(ImageLoader& loader);

    QPointer<ImageLoader> m_loader;
    QCache<QUrl, QPixmap> m_scaled;
    QSet<QUrl> m_loading;
    QSet<QUrl> m_failed;
};

// Paints a conversation row of a ConversationListModel: the avatar, the name over the kind
// of conversation, the unread badge, and the highlight of the open conversation. Rows are
// inset 10 units on both sides and 5 units apart.
class ConversationDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int avatarSize = 44;
    static constexpr int padding = 12;
    static constexpr int rowGap = 5;
    static constexpr int sideInset = 10;

    explicit ConversationDelegate(QObject* parent = nullptr);

    // The text of an unread badge, nothing when `unread` shows none (below 1).
    static std::optional<QString> badgeText(qint64 unread);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    // A picture arrived; rows on screen should be painted again.
    void pictureArrived();

private:
    RowPictures* m_pictures;
};

} // namespace nerio
