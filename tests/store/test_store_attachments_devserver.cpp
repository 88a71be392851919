#include <QObject>
#include <QTest>

class AttachmentsDevServerTest : public QObject {
    Q_OBJECT
};

QTEST_GUILESS_MAIN(AttachmentsDevServerTest)
#include "test_store_attachments_devserver.moc"
