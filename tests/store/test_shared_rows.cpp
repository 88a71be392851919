// A list published anew keeps the rows that stayed the same as the objects published before,
// and never hands over an earlier row in place of one that changed.

#include "store/shared_rows.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QTest>

using namespace nerio;

namespace {

// Rows written as JSON objects, one per line.
QList<Row> rowsOf(const QString& written) {
    // Each line is parsed on its own; a line that is not a JSON object would give a row holding an
    // empty object, not a failure.
    QList<Row> rows;
    // Without SkipEmptyParts the empty text of "from nothing" and "to nothing" would give one
    // empty row, not an empty list.
    for (const QString& line : written.split(u'\n', Qt::SkipEmptyParts))
        rows.append(Row(QJsonDocument::fromJson(line.toUtf8()).object()));
    return rows;
}

// A row as stored, byte for byte.
QByteArray stored(const Row& row) {
    // One byte array covers the whole object, so a single comparison takes in keys and values
    // alike.
    return QCborValue(QCborMap::fromJsonObject(row.value())).toCbor();
}

} // namespace

class TestSharedRows : public QObject {
    Q_OBJECT

private slots:
    void resultIsTheNewList_data();
    void resultIsTheNewList();
};

void TestSharedRows::resultIsTheNewList_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const QString three = u"{\"id\":1,\"unread_count\":0}\n{\"id\":2,\"unread_count\":0}\n"
                          u"{\"id\":3,\"unread_count\":0}"_qs;
    QTest::newRow("the same list") << three << three;
    QTest::newRow("one count rose")
        << three
        << u"{\"id\":1,\"unread_count\":0}\n{\"id\":2,\"unread_count\":4}\n"
           u"{\"id\":3,\"unread_count\":0}"_qs;
    // Row 3 moves to the front and its count goes from 0 to 1, so its old position holds another
    // id.
    QTest::newRow("moved and changed")
        << three
        << u"{\"id\":3,\"unread_count\":1}\n{\"id\":1,\"unread_count\":0}\n"
           u"{\"id\":2,\"unread_count\":0}"_qs;
    QTest::newRow("a key added")
        << three
        << u"{\"id\":1,\"unread_count\":0,\"title\":\"Ann\"}\n{\"id\":2,\"unread_count\":0}\n"
           u"{\"id\":3,\"unread_count\":0}"_qs;
    // Id 2 comes twice, as published and then with count 5, so matching by id alone would give the
    // second one the wrong row.
    QTest::newRow("new, gone and repeated")
        << three
        << u"{\"id\":4}\n{\"id\":2,\"unread_count\":0}\n{\"id\":2,\"unread_count\":5}\n"
           u"{\"id\":1,\"unread_count\":0}"_qs;
    QTest::newRow("from nothing") << QString() << three;
    QTest::newRow("to nothing") << three << QString();
}

void TestSharedRows::resultIsTheNewList() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    const QList<Row> published = rowsOf(before);
    const QList<Row> fresh = rowsOf(after);

    const QList<Row> result = keepUnchangedRows(published, fresh);

    // QCOMPARE returns on failure, which keeps result.at(i) below within range.
    QCOMPARE(result.size(), fresh.size());
    for (qsizetype i = 0; i < fresh.size(); ++i)
        QCOMPARE(stored(result.at(i)), stored(fresh.at(i)));
}

// The macro makes a QCoreApplication; the moc file is included because the Q_OBJECT class lives in
// this source file.
QTEST_GUILESS_MAIN(TestSharedRows)
#include "test_shared_rows.moc"
