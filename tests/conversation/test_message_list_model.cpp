// The message list's model: the whole history published again and again becomes row
// insertions, updates and removals in place, never a reset; also when publications share
// their unchanged messages, as the store's do.

#include "conversation/message_list_model.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace nerio;

namespace {

// Ids and names go in under the JSON keys "id" and "original_name"; shown() reads the name back
// through the second key, so the two spellings must agree.
Row file(qint64 id, const QString& name) {
    return Row(QJsonObject{{u"id"_qs, id}, {u"original_name"_qs, name}});
}

// What a later publication changes in a message besides its text.
enum class Edit { Attachments, AttachmentAdded, Sender, Date, Locked };

// Messages with the given ids; the text of each is "m<id>" unless `texts` names another, and
// each carries one attachment, changed as `edits` says.
ChatMessageList messages(const QList<qint64>& ids, const QHash<qint64, QString>& texts = {},
                         const QHash<qint64, Edit>& edits = {}) {
    // The ids passed by the tests are in ascending order and without repeats, so a position in
    // `ids`, in the returned list and in the model's rows means the same message. diffsInPlace
    // relies on this when it compares row by row.
    ChatMessageList result;
    for (const qint64 id : ids) {
        ChatMessage message;
        message.id = id;
        message.sender = 7;
        message.text = texts.value(id, QStringLiteral("m%1").arg(id));
        message.date = u"2026-12-17 09:00:00"_qs;
        // Attachment ids are derived from the message id, so message 2 carries attachment 102, and
        // 202 once one is added. With the small ids used here the two ranges stay apart.
        message.attachments = {file(100 + id, u"photo.png"_qs)};
        if (const auto edit = edits.constFind(id); edit != edits.constEnd()) {
            switch (*edit) {
            case Edit::Attachments:
                // The attachment keeps its id and the list keeps its length; just the name
                // differs. A comparison by count or by attachment id would miss this edit.
                message.attachments = {file(100 + id, u"photo-2.png"_qs)};
                break;
            case Edit::AttachmentAdded:
                message.attachments.append(file(200 + id, u"notes.txt"_qs));
                break;
            case Edit::Sender:
                message.sender = 8;
                break;
            case Edit::Date:
                message.date = u"2026-12-17 09:00:01"_qs;
                break;
            case Edit::Locked:
                message.locked = true;
                break;
            }
        }
        result.insertOrAssign(message);
    }
    return result;
}

// Everything a row shows, to compare what the model holds with what was published.
QString shown(const ChatMessage& message) {
    QStringList names;
    for (const Row& attachment : message.attachments)
        names.append(attachment.string(u"original_name"));
    // The id and sender fill %1 and %2 first. The four strings then go through one arg() call,
    // which replaces %3 to %6 in a single pass, so a percent sign inside a message's text is not
    // taken for a placeholder.
    return u"%1 %2 %3 %4 %5 [%6]"_qs.arg(message.id)
        .arg(message.sender)
        .arg(message.text, message.date, message.locked ? u"locked"_qs : u"open"_qs,
             names.join(u", "_qs));
}

// Reads ids through the model's own rows, so a leading "load earlier" row appears in the result as
// id 0.
QList<qint64> shownIds(const MessageListModel& model) {
    QList<qint64> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.idAt(row));
    return ids;
}

// The rows a spy's insertions or removals name, added up.
int rowsIn(const QSignalSpy& spy) {
    // The arguments of both signals are parent, first and last, with last inclusive, hence the +
    // 1: an insertion of rows 0 to 2 counts 2 - 0 + 1 = 3. Summing over signals makes the result
    // independent of how the model groups neighbouring rows.
    int rows = 0;
    for (const QList<QVariant>& arguments : spy)
        rows += arguments.at(2).toInt() - arguments.at(1).toInt() + 1;
    return rows;
}

// dataChanged carries the top left and bottom right index instead of row numbers, so the rows come
// from those. A row announced twice counts twice and fails the comparison, which keeps needless
// repaints out.
int rowsChanged(const QSignalSpy& spy) {
    int rows = 0;
    for (const QList<QVariant>& arguments : spy)
        rows += arguments.at(1).toModelIndex().row() - arguments.at(0).toModelIndex().row() + 1;
    return rows;
}

} // namespace

class TestMessageListModel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row defined there, so these names must change together.
    void diffsInPlace_data();
    void diffsInPlace();
    void sharedPublications_data();
    void sharedPublications();
    void loadEarlierRowLeads();
};

using Ids = QList<qint64>;
using Texts = QHash<qint64, QString>;
using Edits = QHash<qint64, Edit>;
// The macro takes one argument, and the comma inside QHash<qint64, QString> would split it in two;
// the aliases avoid that.
Q_DECLARE_METATYPE(Texts)
Q_DECLARE_METATYPE(Edits)

void TestMessageListModel::diffsInPlace_data() {
    QTest::addColumn<Ids>("before");
    QTest::addColumn<Ids>("after");
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<Edits>("edits");
    // The three expected numbers count rows, not signals.
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("changed");

    QTest::newRow("same again") << Ids{1, 2, 3} << Ids{1, 2, 3} << Texts{} << Edits{} << 0 << 0
                                << 0;
    QTest::newRow("new at the end")
        << Ids{1, 2, 3} << Ids{1, 2, 3, 4, 5} << Texts{} << Edits{} << 2 << 0 << 0;
    QTest::newRow("earlier page") << Ids{10, 11} << Ids{4, 5, 6, 10, 11} << Texts{} << Edits{} << 3
                                  << 0 << 0;
    QTest::newRow("deleted in the middle")
        << Ids{1, 2, 3, 4} << Ids{1, 4} << Texts{} << Edits{} << 0 << 2 << 0;
    QTest::newRow("edited text") << Ids{1, 2, 3} << Ids{1, 2, 3} << Texts{{2, u"new"_qs}} << Edits{}
                                 << 0 << 0 << 1;
    // Going from 2, 3, 5, 8 to 1, 3, 5, 6, 9 inserts 1, 6 and 9, removes 2 and 8, and changes 3 by
    // its attachment and 5 by its text: 3, 2 and 2.
    QTest::newRow("everything at once")
        << Ids{2, 3, 5, 8} << Ids{1, 3, 5, 6, 9} << Texts{{5, u"edited"_qs}}
        << Edits{{3, Edit::Attachments}} << 3 << 2 << 2;
    // No id survives, yet the model must still report three insertions and two removals instead of
    // a reset. There is also no row whose persistent index could be checked.
    QTest::newRow("another conversation")
        << Ids{1, 2} << Ids{7, 8, 9} << Texts{} << Edits{} << 3 << 2 << 0;
    // Same id and text, something else shown changed: the row is repainted too.
    QTest::newRow("attachment replaced")
        << Ids{1, 2, 3} << Ids{1, 2, 3} << Texts{} << Edits{{2, Edit::Attachments}} << 0 << 0 << 1;
    QTest::newRow("attachment added") << Ids{1, 2, 3} << Ids{1, 2, 3} << Texts{}
                                      << Edits{{3, Edit::AttachmentAdded}} << 0 << 0 << 1;
    QTest::newRow("sender") << Ids{1, 2} << Ids{1, 2} << Texts{} << Edits{{1, Edit::Sender}} << 0
                            << 0 << 1;
    QTest::newRow("date") << Ids{1, 2} << Ids{1, 2} << Texts{} << Edits{{1, Edit::Date}} << 0 << 0
                          << 1;
    QTest::newRow("locked") << Ids{1, 2} << Ids{1, 2} << Texts{} << Edits{{2, Edit::Locked}} << 0
                            << 0 << 1;
}

void TestMessageListModel::diffsInPlace() {
    QFETCH(Ids, before);
    QFETCH(Ids, after);
    QFETCH(Texts, texts);
    QFETCH(Edits, edits);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    QFETCH(int, changed);

    MessageListModel model;
    // Attached before the first publication, the tester checks the model's consistency on every
    // later signal and reports a violation as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setMessages(messages(before));
    QCOMPARE(shownIds(model), before);

    // A row that stays keeps its persistent index.
    qint64 kept = 0;
    // Picks the first id present in both lists. Zero stands for none, which works because the ids
    // in the data start at 1.
    for (const qint64 id : before) {
        if (after.contains(id)) {
            kept = id;
            break;
        }
    }
    // A persistent index follows its row through insertions and removals, while a reset would
    // invalidate it. In "earlier page" the kept id 10 starts at row 0 and must be found at row 3.
    const QPersistentModelIndex keptIndex =
        kept ? QPersistentModelIndex(model.index(model.rowOf(kept))) : QPersistentModelIndex();

    // The spies start after the first publication, so the initial fill is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    const ChatMessageList published = messages(after, texts, edits);
    model.setMessages(published);
    QCOMPARE(shownIds(model), after);
    // Matching ids alone would not show that edited content arrived, so the full visible state of
    // each row is compared as well.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(shown(*model.messageAt(row)), shown(published[row]));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(rowsIn(insertions), inserted);
    QCOMPARE(rowsIn(removals), removed);
    QCOMPARE(rowsChanged(changes), changed);
    if (kept) {
        QVERIFY(keptIndex.isValid());
        QCOMPARE(model.idAt(keptIndex.row()), kept);
    }
}

void TestMessageListModel::sharedPublications_data() {
    QTest::addColumn<qint64>("lowest"); // the ids the changes come from
    // Both bounds are inclusive.
    QTest::addColumn<qint64>("highest");

    // 2,000 stored messages with the even ids from 2 to 4,000.
    QTest::newRow("new at the end") << qint64(4001) << qint64(4400);
    QTest::newRow("earlier pages in front") << qint64(-400) << qint64(0);
    QTest::newRow("anywhere") << qint64(-100) << qint64(4100);
}

// Each publication a copy of the last, as the store makes it, with a few messages added,
// deleted or edited: the model shows every publication, and hears of exactly what changed.
void TestMessageListModel::sharedPublications() {
    QFETCH(qint64, lowest);
    QFETCH(qint64, highest);
    // The fixed seed gives the same sequence of changes on every run, so a failure can be
    // repeated.
    QRandomGenerator random(20261217);
    // An independent record of what should be shown; the map's order by id is also the row order
    // expected of the model.
    std::map<qint64, QString> expected;
    ChatMessageList published;
    // Adds or edits, depending on whether the id exists, and keeps the published list and the
    // expected record in step.
    const auto put = [&](qint64 id, const QString& text) {
        ChatMessage message;
        message.id = id;
        message.text = text;
        published.insertOrAssign(message);
        expected.insert_or_assign(id, text);
    };
    for (qint64 id = 2; id <= 4000; id += 2)
        put(id, u"stored"_qs);

    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setMessages(published);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (int publication = 1; publication <= 40; ++publication) {
        // The counts below compare this snapshot with the final state, not the single steps, so a
        // message added and deleted within one publication counts as nothing.
        const std::map<qint64, QString> before = expected;
        // The upper bound is exclusive: one to five changes.
        for (int change = random.bounded(1, 6); change > 0; --change) {
            const qint64 id = lowest + random.bounded(highest - lowest + 1);
            // One draw in three tries to delete. If the id is not there, erase returns 0 and the
            // change falls through to put(), so every round still changes something.
            if (random.bounded(3) == 0 && expected.erase(id) == 1)
                published.erase(id);
            else
                put(id, QStringLiteral("edit %1").arg(publication));
        }
        int inserted = 0;
        int removed = 0;
        int changed = 0;
        for (const auto& [id, text] : expected) {
            const auto was = before.find(id);
            inserted += was == before.end() ? 1 : 0;
            // The edit text contains the publication's number, so it differs from any earlier
            // text, and an id deleted and put back in the same publication counts as one changed
            // row.
            changed += was != before.end() && was->second != text ? 1 : 0;
        }
        for (const auto& [id, text] : before)
            removed += expected.contains(id) ? 0 : 1;

        // New spies for each publication count that publication alone, while `resets` outside the
        // loop covers all 40.
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setMessages(published);
        QCOMPARE(model.rowCount(), int(expected.size()));
        int row = 0;
        for (const auto& [id, text] : expected) {
            QCOMPARE(model.idAt(row), id);
            QCOMPARE(model.messageAt(row)->text, text);
            ++row;
        }
        QCOMPARE(rowsIn(insertions), inserted);
        QCOMPARE(rowsIn(removals), removed);
        QCOMPARE(rowsChanged(changes), changed);
    }
    QCOMPARE(resets.count(), 0);
}

void TestMessageListModel::loadEarlierRowLeads() {
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setMessages(messages({5, 6}));
    model.setLoadEarlierShown(true);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.kindAt(0), MessageListModel::RowKind::LoadEarlier);
    // The button's row has id 0 and pushes the messages down by one, so message 5 is at row 1. An
    // id the model does not hold gives row -1.
    QCOMPARE(model.idAt(0), 0);
    QCOMPARE(model.rowOf(5), 1);
    QCOMPARE(model.rowOf(4), -1);

    // An earlier page goes below the button.
    model.setMessages(messages({1, 2, 5, 6}));
    QCOMPARE(shownIds(model), (Ids{0, 1, 2, 5, 6}));
    // Hiding the button takes away just its row, and the messages move back up, so message 1 with
    // its default text "m1" is at row 0.
    model.setLoadEarlierShown(false);
    QCOMPARE(shownIds(model), (Ids{1, 2, 5, 6}));
    QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), u"m1"_qs);
}

QTEST_MAIN(TestMessageListModel)
#include "test_message_list_model.moc"
