// The attachment kinds the panels tell files by, and the list models under the panels' lists
// and grid: a new list is merged in, never by a reset.

#include "controls/attachment_kinds.h"
#include "panels/keyed_list_model.h"
#include "panels/media_view.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;

// QtTest passes table values through QVariant, so Row must be a metatype before kinds_data() can
// declare a Row column and kinds() can fetch it.
Q_DECLARE_METATYPE(nerio::Row)

namespace {

// An empty argument leaves its key out of the JSON altogether, so the table's {} entries stand for
// an absent field and not for an empty string.
Row file(const QString& name, const QString& original, const QString& mime) {
    QJsonObject value{{QStringLiteral("id"), 1}};
    if (!name.isEmpty())
        value.insert(QStringLiteral("display_name"), name);
    if (!original.isEmpty())
        value.insert(QStringLiteral("original_name"), original);
    if (!mime.isEmpty())
        value.insert(QStringLiteral("mime_type"), mime);
    return Row(value);
}

struct Item {
    int id;
    QString text;
    friend bool operator==(const Item&, const Item&) = default;
};

// Identity is the id alone, while equality covers the text too: 2b and 2x are the same row with
// changed content, whereas 2b and 3b are different rows.
class ItemModel : public KeyedListModel<Item, int> {
public:
    ItemModel()
        : KeyedListModel<Item, int>([](const Item& item) { return item.id; },
                                    std::equal_to<Item>()) {}
};

// "1a 2b" gives {1, "a"}, {2, "b"}.
QList<Item> items(const QString& written) {
    // The last character of each word is the text and all before it the id, so "12c" gives {12,
    // "c"}. Skipping empty parts makes "" an empty list, which the "emptied" case relies on.
    QList<Item> list;
    for (const QString& part : written.split(u' ', Qt::SkipEmptyParts))
        list.append({part.left(part.size() - 1).toInt(), part.right(1)});
    return list;
}

QList<int> idsOf(const QList<Item>& list) {
    QList<int> ids;
    for (const Item& item : list)
        ids.append(item.id);
    return ids;
}

} // namespace

class TestPanelModels : public QObject {
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void mergesByIdentity_data();
    void mergesByIdentity();
    void mediaGridRows();
};

void TestPanelModels::kinds_data() {
    QTest::addColumn<Row>("file");
    QTest::addColumn<bool>("voice");
    QTest::addColumn<bool>("image");
    QTest::newRow("recorded note") << file({}, u"nrvoice-note.m4a"_qs, {}) << true << false;
    QTest::newRow("voice marker in the name, any case")
        << file(u"NRVoice 3"_qs, {}, {}) << true << false;
    QTest::newRow("audio type") << file(u"song.mp3"_qs, {}, u"audio/mpeg"_qs) << true << false;
    QTest::newRow("image type") << file(u"blob"_qs, {}, u"image/png"_qs) << false << true;
    QTest::newRow("upper-case extension, no type")
        << file({}, u"HOLIDAY.JPG"_qs, {}) << false << true;
    QTest::newRow("extension inside the name") << file({}, u"a.jpg.zip"_qs, {}) << false << true;
    // The type is matched by exact case, unlike the voice marker and the extension, and "blob" has
    // no extension that could decide instead.
    QTest::newRow("type in other letter case is no image type")
        << file(u"blob"_qs, {}, u"IMAGE/png"_qs) << false << false;
    QTest::newRow("heic") << file(u"x.heic"_qs, {}, u"application/octet-stream"_qs) << false
                          << true;
    QTest::newRow("document") << file(u"notes.txt"_qs, {}, u"text/plain"_qs) << false << false;
    // The two kinds do not exclude each other, so code that needs a single kind has to choose
    // which one it asks for first.
    QTest::newRow("both") << file(u"nrvoice.png"_qs, {}, {}) << true << true;
}

void TestPanelModels::kinds() {
    QFETCH(Row, file);
    QFETCH(bool, voice);
    QFETCH(bool, image);
    QCOMPARE(voiceFile(file), voice);
    QCOMPARE(imageFile(file), image);
}

void TestPanelModels::mergesByIdentity_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // Counts dataChanged signals, which equals changed rows here because no case changes more than
    // one.
    QTest::addColumn<int>("changedRows");
    QTest::newRow("same list") << "1a 2b 3c" << "1a 2b 3c" << 0;
    QTest::newRow("one text changed") << "1a 2b 3c" << "1a 2x 3c" << 1;
    QTest::newRow("inserted at the front") << "1a 2b" << "0z 1a 2b" << 0;
    QTest::newRow("removed in the middle") << "1a 2b 3c" << "1a 3c" << 0;
    // Row 3 goes, 5 arrives, and 4, 2 and 1 stay in a new order. Only 1 has a new text, a to y, so
    // moves and inserts must add no dataChanged of their own.
    QTest::newRow("reordered and changed") << "1a 2b 3c 4d" << "4d 2b 1y 5e" << 1;
    QTest::newRow("emptied") << "1a 2b" << "" << 0;
}

void TestPanelModels::mergesByIdentity() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, changedRows);
    ItemModel model;
    // Attached while the model is still empty, so it checks the first fill as well as the merge
    // and reports a broken model rule as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems(items(before));
    // The spies start after the first fill, so they count the merge alone.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QList<QPersistentModelIndex> kept;
    for (int row = 0; row < model.rowCount(); ++row)
        kept.append(QPersistentModelIndex(model.index(row)));

    model.setItems(items(after));
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), changedRows);
    QCOMPARE(model.items(), items(after));
    // A row that stays keeps its persistent index, wherever it went.
    for (int row = 0; row < kept.size(); ++row) {
        // kept was filled in row order, so its entry at a position belongs to the item at that
        // position in the old list.
        const int id = items(before).at(row).id;
        QCOMPARE(kept.at(row).isValid(), idsOf(items(after)).contains(id));
        if (kept.at(row).isValid())
            QCOMPARE(model.item(kept.at(row).row()).id, id);
    }
}

void TestPanelModels::mediaGridRows() {
    MediaGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // Ids run from 1 to count, while `changed` is a position from 0; its default of -1 matches no
    // file.
    const auto files = [](int count, int changed = -1) {
        QList<Row> list;
        for (int n = 0; n < count; ++n)
            list.append(Row(QJsonObject{{u"id"_qs, n + 1},
                                        {u"original_name"_qs, n == changed ? u"new"_qs : u"old"_qs}}));
        return list;
    };
    // Five files fill one row of four and a second row with one.
    model.setFiles(files(5));
    QCOMPARE(model.rowCount(), 2);
    // Position 4 is the fifth file, alone in the second grid row, so exactly one signal naming row
    // 1 is expected. The spy has listened since before the first fill, which therefore must not
    // emit dataChanged either.
    model.setFiles(files(5, 4));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().value<QModelIndex>().row(), 1);
    // Nine files need rows of 4, 4 and 1. Passing 4 again keeps the fifth file's name as it was.
    model.setFiles(files(9, 4));
    QCOMPARE(model.rowCount(), 3);
    model.setFiles(files(0));
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.size(), 0);

    // Tiles are squares a quarter of the width after three gaps of 6.
    QCOMPARE(tileRect(QRect(0, 100, 418, 106), 2, 418, Qt::LeftToRight),
             QRectF(2 * (100 + 6), 100, 100, 100));
}

QTEST_MAIN(TestPanelModels)
#include "test_panel_models.moc"
