/*
 * Checks how a stored draft of text, attached files and a revision goes to JSON and back, how
 * damaged JSON is read, and what remains once a message made from it has been sent. Two of the
 * tests are driven by tables: each row of a _data method runs the method of the same name once.
 * The files in a draft come from one helper, so only their ids tell them apart.
 */
#include "store/draft_document.h"

#include <QJsonArray>
#include <QTest>

using namespace nerio;
using namespace Qt::StringLiterals;

namespace {

Row file(qint64 id) {
    return Row(QJsonObject{{u"id"_s, id}, {u"key"_s, u"a2V5"_s}, {u"original_name"_s, u"f"_s}});
}

} // namespace

class TestDraftDocument : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void lenientReading_data();
    void lenientReading();
    void markSent_data();
    void markSent();
};

void TestDraftDocument::roundTrip() {
    const QUuid revision = QUuid::createUuid();
    const DraftDocument draft =
        DraftDocument::of(u"  typed\nas is "_s, {file(1), file(2)}, revision);
    const QJsonObject json = draft.toJson();
    // QJsonObject gives its keys sorted, so the list compares the same whatever order they were
    // written in, and an extra key would fail it.
    QCOMPARE(json.keys(), (QStringList{u"files"_s, u"revision"_s, u"text"_s}));
    // 36 characters is a UUID without braces; the default form of QUuid::toString would give 38.
    QCOMPARE(json.value(u"revision"_s).toString().size(), 36);
    QCOMPARE(json.value(u"revision"_s).toString(), json.value(u"revision"_s).toString().toUpper());

    const DraftDocument read(json);
    QCOMPARE(read.text(), u"  typed\nas is "_s);
    QCOMPARE(read.files().size(), 2);
    QCOMPARE(read.files()[1].value(), file(2).value()); // keys included
    QCOMPARE(read.revision(), revision);
}

void TestDraftDocument::lenientReading_data() {
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("hasRevision");

    QTest::newRow("empty") << QJsonObject() << u""_s << 0 << false;
    // Each field is read on its own: a text of the wrong type becomes empty, yet the one file
    // beside it is still read.
    QTest::newRow("text not a text")
        << QJsonObject{{u"text"_s, 5}, {u"files"_s, QJsonArray{file(1).value()}}} << u""_s << 1
        << false;
    // The files are read all or none: one good row next to the number 3 gives 0 files, not 1,
    // while the text is kept.
    QTest::newRow("a number among the files")
        << QJsonObject{{u"text"_s, u"hi"_s}, {u"files"_s, QJsonArray{file(1).value(), 3}}}
        << u"hi"_s << 0 << false;
    QTest::newRow("revision not a UUID")
        << QJsonObject{{u"revision"_s, u"yesterday"_s}} << u""_s << 0 << false;
    QTest::newRow("revision not a text") << QJsonObject{{u"revision"_s, 12}} << u""_s << 0 << false;
    // Drafts are written with upper-case revisions, but reading accepts either case.
    QTest::newRow("lower-case revision")
        << QJsonObject{{u"revision"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s}} << u""_s << 0
        << true;
}

void TestDraftDocument::lenientReading() {
    QFETCH(QJsonObject, stored);
    QFETCH(QString, text);
    QFETCH(int, files);
    QFETCH(bool, hasRevision);

    const DraftDocument draft(stored);
    QCOMPARE(draft.text(), text);
    QCOMPARE(draft.files().size(), files);
    QCOMPARE(draft.revision().has_value(), hasRevision);
}

void TestDraftDocument::markSent_data() {
    QTest::addColumn<bool>("sameRevision");
    QTest::addColumn<std::optional<QString>>("sentText");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");

    const std::optional<QString> sent(u"draft"_s);
    QTest::newRow("unchanged draft empties") << true << sent << u"draft"_s << u""_s;
    // The sent text is cut only as an exact prefix, so "draft and more" minus "draft" leaves " and
    // more" with its leading space.
    QTest::newRow("typed after the sent text keeps what was typed")
        << false << sent << u"draft and more"_s << u" and more"_s;
    QTest::newRow("edited inside the sent text keeps it whole")
        << false << sent << u"dRaft and more"_s << u"dRaft and more"_s;
    QTest::newRow("replaced meanwhile keeps its text")
        << false << sent << u"other"_s << u"other"_s;
    QTest::newRow("emptied meanwhile stays empty") << false << sent << u""_s << u""_s;
    // An empty sent text differs from an absent one: it is a text of no length, so nothing is cut
    // from "draft".
    QTest::newRow("files alone leave the text") << false << std::optional<QString>(u""_s)
                                                << u"draft"_s << u"draft"_s;
    // With no sent text at all the stored text stays, even though the revision is the one that was
    // sent.
    QTest::newRow("voice note keeps the text")
        << true << std::optional<QString>() << u"draft"_s << u"draft"_s;
}

void TestDraftDocument::markSent() {
    QFETCH(bool, sameRevision);
    QFETCH(std::optional<QString>, sentText);
    QFETCH(QString, stored);
    QFETCH(QString, text);

    const QUuid sent = QUuid::createUuid();
    const QUuid storedRevision = sameRevision ? sent : QUuid::createUuid();
    DraftDocument draft = DraftDocument::of(stored, {file(1), file(2), file(3)}, storedRevision);
    QJsonObject withExtra = draft.toJson();
    // A key this version doesn't know has to outlive both the reading and markSent.
    withExtra.insert(u"future"_s, true);
    draft = DraftDocument(withExtra);

    const QUuid next = QUuid::createUuid();
    // The sent ids are in no order, and 99 matches no file and is ignored, so of 1, 2 and 3 only
    // file 2 stays.
    draft.markSent(sent, sentText, {3, 1, 99}, next);
    QCOMPARE(draft.text(), text);
    QCOMPARE(draft.files().size(), 1);
    QCOMPARE(draft.files().front().id(), 2);
    // The draft takes the next revision in every row, whether or not it still had the sent one.
    QCOMPARE(draft.revision(), next);
    QCOMPARE(draft.toJson().value(u"future"_s), QJsonValue(true));
}

QTEST_GUILESS_MAIN(TestDraftDocument)
#include "test_draft_document.moc"
