/*
 * Turns an avatar path into an https address, loads its picture through the shared loader and
 * paints it, or an initial in its place. setPath() resolves the address and takes a cached picture
 * at once; otherwise loading waits until the widget is visible. The loader's answer arrives in
 * receive() or giveUp(), and painting uses a scaled copy kept until the picture or the pixel size
 * changes.
 */
#include "avatar.h"

#include "appearance.h"
#include "image_loader.h"
#include "services/api.h"
#include "services/visible_text.h"
#include "typography.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <utility>

namespace nerio {

std::optional<QUrl> avatarUrl(const QString& path, const QUrl& base) {
    if (path.isEmpty())
        return std::nullopt;
    const QUrl reference(path, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    // QUrl lowers the case of schemes; the rule compares the scheme as it was written.
    if (!reference.scheme().isEmpty() && !path.startsWith(u"https:"))
        return std::nullopt;
    const QUrl resolved = base.resolved(reference);
    // Checked again after resolving, because a relative path takes its scheme from the base.
    if (!resolved.isValid() || resolved.scheme() != u"https")
        return std::nullopt;
    return resolved;
}

std::optional<QUrl> avatarUrl(const QString& path) {
    return avatarUrl(path, API::base());
}

QString avatarInitial(const QString& shownName) {
    const QString name = visibleText(shownName);
    if (name.isEmpty())
        return {};
    // A grapheme may span several UTF-16 units, such as a letter with a combining accent, so
    // cutting after one unit could split it.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QPixmap coverPixmap(const QImage& picture, QSize pixels) {
    // The shorter side fits exactly and the longer one overflows. For 80 by 80 pixels a 400 by 200
    // picture becomes 160 by 80, and the copy starts at x = (160 - 80) / 2 = 40.
    const QImage cover =
        picture.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return QPixmap::fromImage(cover.copy((cover.width() - pixels.width()) / 2,
                                         (cover.height() - pixels.height()) / 2, pixels.width(),
                                         pixels.height()));
}

void paintAvatar(QPainter& painter, const QRectF& box, const QString& name, const QPixmap& picture,
                 ColorScheme scheme) {
    const QPainterPath shape = [&box] {
        QPainterPath path;
        const qreal radius = box.width() * 0.35;
        path.addRoundedRect(box, radius, radius);
        return path;
    }();
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Intersecting keeps a clip the caller has already set; restore() below brings that one back.
    painter.setClipPath(shape, Qt::IntersectClip);
    if (!picture.isNull()) {
        painter.drawPixmap(box, picture, QRectF(picture.rect()));
    } else {
        const QColor blue = systemBlue(scheme);
        QColor tint = blue;
        tint.setAlphaF(0.12f);
        painter.fillPath(shape, tint);
        painter.setPen(blue);
        painter.setFont(systemFont(box.width() * 0.4, QFont::DemiBold));
        painter.drawText(box, Qt::AlignCenter, avatarInitial(name));
    }
    painter.restore();
}

Avatar::Avatar(QString name, int size, QString path, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_side(size) {
    setFixedSize(size, size);
    setPath(path);
}

void Avatar::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void Avatar::setPath(const QString& path) {
    m_path = path;
    const std::optional<QUrl> url = avatarUrl(path);
    // The same address keeps its picture, a load under way and also its failure mark, so setting
    // the path again does not retry.
    if (url == m_url)
        return;
    m_url = url;
    m_picture = QImage();
    m_scaled = QPixmap();
    m_failed = false;
    // Besides ending delivery for the old address, this makes the handles test false, which is how
    // startLoad() knows to connect again.
    disconnect(m_loadedConnection);
    disconnect(m_failedConnection);
    if (m_url) {
        if (const std::optional<QImage> image = ImageLoader::shared().cached(*m_url))
            m_picture = *image;
        else if (isVisible())
            startLoad();
    }
    update();
}

QSize Avatar::sizeHint() const {
    return QSize(m_side, m_side);
}

void Avatar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Also runs when the widget is shown again. A picture already there or a failed address starts
    // no new load.
    if (m_url && m_picture.isNull() && !m_failed)
        startLoad();
}

void Avatar::startLoad() {
    ImageLoader& loader = ImageLoader::shared();
    // Connected before load() is called, so an answer given during that call still arrives. The
    // tests prevent a second connection when a widget is hidden and shown while still waiting.
    if (!m_loadedConnection)
        m_loadedConnection = connect(&loader, &ImageLoader::loaded, this, &Avatar::receive);
    if (!m_failedConnection)
        m_failedConnection = connect(&loader, &ImageLoader::failed, this, &Avatar::giveUp);
    loader.load(*m_url);
}

void Avatar::receive(const QUrl& url, const QImage& image) {
    // The loader is shared, so answers meant for other avatars arrive here too.
    if (url != m_url)
        return;
    disconnect(m_loadedConnection);
    disconnect(m_failedConnection);
    m_picture = image;
    m_scaled = QPixmap();
    update();
}

void Avatar::giveUp(const QUrl& url) {
    if (url != m_url)
        return;
    disconnect(m_loadedConnection);
    disconnect(m_failedConnection);
    // Lasts until the address changes. No repaint is needed, as the initial is already showing.
    m_failed = true;
}

const QPixmap& Avatar::scaledPicture() {
    const QSize pixels = QSize(m_side, m_side) * devicePixelRatioF();
    // Differs after a new picture has cleared the copy, or when the pixel ratio changes: a side of
    // 40 needs 80 pixels at ratio 2. paintEvent() calls this only with a picture present.
    if (m_scaled.size() != pixels)
        m_scaled = coverPixmap(m_picture, pixels);
    return m_scaled;
}

void Avatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAvatar(painter, QRectF(0, 0, m_side, m_side), m_name,
                m_picture.isNull() ? QPixmap() : scaledPicture(), colorSchemeOf(palette()));
}

} // namespace nerio
