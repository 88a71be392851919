#pragma once

#include "appearance.h"

#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QWidget>

class QPainter;

#include <optional>

namespace nerio {

// The picture address of an avatar path: nothing for an empty or unparsable path; otherwise
// the path resolved against `base` (an absolute address stands for itself), kept only when
// its scheme, as written, is exactly "https".
std::optional<QUrl> avatarUrl(const QString& path, const QUrl& base);
// The same against the messaging server's address, API::base().
std::optional<QUrl> avatarUrl(const QString& path);

// The placeholder letter of a name: its first grapheme cluster that shows (invisible characters
// are passed over, visibleText()), upper-cased with the full Unicode mapping (so "ß" becomes
// "SS"); the empty text for an empty name. Not trimmed.
QString avatarInitial(const QString& name);

// `picture` scaled to fill a square of `pixels`: aspect kept, the overflow cropped evenly.
QPixmap coverPixmap(const QImage& picture, QSize pixels);

// Paints an avatar into the square `box`: `picture` (already covering the box) when it is not
// null, else the initial of `name` on a tinted square; both with the rounded corners.
void paintAvatar(QPainter& painter, const QRectF& box, const QString& name, const QPixmap& picture,
                 ColorScheme scheme);

// A square picture of a person or conversation, `size` units on each side with rounded
// corners, loaded from the server through the shared ImageLoader when it comes on screen.
// Until a picture has been decoded, and when there is none, it shows the initial of the name
// on a tinted square.
class Avatar : public QWidget {
    Q_OBJECT

public:
    Avatar(QString name, int size, QString path = {}, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    int side() const { return m_side; }
    QString path() const { return m_path; }
    // A new path drops the current picture and loads the new one once the avatar is shown.
    void setPath(const QString& path);

    std::optional<QUrl> url() const { return m_url; }
    bool hasPicture() const { return !m_picture.isNull(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startLoad();
    void receive(const QUrl& url, const QImage& image);
    void giveUp(const QUrl& url);
    const QPixmap& scaledPicture();

    QString m_name;
    int m_side;
    QString m_path;
    std::optional<QUrl> m_url;
    QImage m_picture;
    QPixmap m_scaled; // m_picture as painted, at the screen's pixel ratio
    bool m_failed = false;
    QMetaObject::Connection m_loadedConnection;
    QMetaObject::Connection m_failedConnection;
};

} // namespace nerio
