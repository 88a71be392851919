#include <QObject>
#include <QTest>

class PicturesMediaSearchDevServerTest : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(PicturesMediaSearchDevServerTest)
#include "test_store_pictures_media_search_devserver.moc"
