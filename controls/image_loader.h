#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace nerio {

// Loads pictures by address for the views: one network session for all of them, a memory
// cache by address, and decoding with limits. Requests are plain GETs that carry no
// credentials, cookies or API headers; TLS is always verified.
class ImageLoader : public QObject {
    Q_OBJECT

public:
    // Replies larger than this are abandoned.
    static constexpr qint64 maximumBytes = 8 * 1024 * 1024;
    // Pictures with more pixels than this are not decoded.
    static constexpr qint64 maximumPixels = 24'000'000;
    // Pictures are decoded with their shorter side at most this long.
    static constexpr int maximumSide = 512;

    explicit ImageLoader(QObject* parent = nullptr);
    ~ImageLoader() override;

    // The loader shared by every view of the application: owned by the application object and
    // deleted when its event loop quits (a later call makes a new one).
    static ImageLoader& shared();

    // The decoded picture of `url` when it is in the cache.
    std::optional<QImage> cached(const QUrl& url) const;

    // Starts loading `url` unless it is cached or already on its way; the outcome is announced
    // by loaded() or failed(). A cached picture is announced by loaded() before this returns.
    void load(const QUrl& url);

    // Decodes picture data (PNG, JPEG, GIF, WebP or BMP) under the limits above, turned
    // upright as its orientation tag says; a null image when it cannot.
    static QImage decode(const QByteArray& data);

signals:
    void loaded(const QUrl& url, const QImage& image);
    void failed(const QUrl& url);

private:
    void finish(QNetworkReply* reply, const QUrl& url);

    QNetworkAccessManager* m_network;
    QCache<QUrl, QImage> m_cache;
    QHash<QUrl, QPointer<QNetworkReply>> m_pending;
};

} // namespace nerio
