// The conversation list's model, filter and rows: rows merged by id without a reset, the
// archive and query filter, the unread badge, the kind line, the pictures of the rows on
// screen, and the view painting only the rows that changed.

#include "workspace/conversation_delegate.h"
#include "workspace/conversation_filter.h"
#include "workspace/conversation_list_model.h"
#include "workspace/conversation_list_view.h"
#include "controls/image_loader.h"
#include "services/app_settings.h"
#include "tests/support/encoded_image.h"
#include "tests/support/scripted_https_server.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPaintEvent>
#include <QListView>
#include <QStandardPaths>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace nerio;
using nerio::test::ScriptedHttpsServer;
using nerio::test::ScriptedReply;

namespace {

// Builds the JSON-backed rows that most tests hand to the model through setRows, before checking
// what comes out: roles and signals, the ids the filter lets through, requests reaching a local
// server, or the regions painted. A row is a direct conversation by default. An empty title or a
// zero unread count leaves its key out altogether, so the model meets a missing field, not an
// empty one. The server and the shared image loader live for the whole run, while each test makes
// its own model.
Row conversation(qint64 id, const QString& title = {}, qint64 unread = 0) {
    QJsonObject value{{QStringLiteral("id"), id},
                      {QStringLiteral("type"), QStringLiteral("direct")}};
    if (!title.isEmpty())
        value.insert(QStringLiteral("title"), title);
    if (unread)
        value.insert(QStringLiteral("unread_count"), unread);
    return Row(value);
}

// Rows written as "id" or "id:title" pieces, comma-separated.
QList<Row> rowsOf(const QString& written) {
    QList<Row> rows;
    // Skipping empty parts turns an empty string into no rows; without it the split would give one
    // empty piece and so a row with id 0. The "from empty" and "to empty" merges depend on this.
    for (const QString& piece : written.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = piece.split(u':');
        // value(1) yields an empty string where there is no colon, so "2" becomes an untitled row
        // and "2:b" one titled "b".
        rows.append(conversation(parts.at(0).toLongLong(), parts.value(1)));
    }
    return rows;
}

// Reads through the general model interface, so it serves the bare model and the filter on top of
// it alike, in the order each one shows.
QList<qint64> ids(const QAbstractItemModel& model) {
    QList<qint64> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.index(row, 0).data(ConversationListModel::IdRole).toLongLong());
    return result;
}

// The expected side of the comparison with ids(): order and repeated ids are kept as written.
QList<qint64> idsOf(const QList<Row>& rows) {
    QList<qint64> result;
    for (const Row& row : rows)
        result.append(row.id());
    return result;
}

// Collects what a widget is asked to paint.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The regions of successive paint events are united, so the result does not depend on how
        // many events an update was split into.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // The filter only watches: returning false lets the widget go on to paint as usual.
        return false;
    }
};

// The list as user 5 sees it through the filter, with settings of its own in a temporary
// folder.
struct FilteredList {
    // The rows come last, when the filter already has its source and its user.
    explicit FilteredList(const QString& rows) {
        filter.setSourceModel(&model);
        filter.setUser(5);
        model.setRows(rowsOf(rows));
    }

    // The order of these members matters. The settings file needs the folder's path, and the
    // filter works on both settings and model, so it is built after them and destroyed before
    // them.
    QTemporaryDir folder;
    AppSettings settings{
        std::make_unique<QSettings>(folder.filePath(u"settings.ini"_qs), QSettings::IniFormat)};
    ConversationListModel model;
    ConversationFilter filter{settings};
};

// What the model shows in `role` for a row of id 4 whose `field` is `value` (left out when
// undefined).
QVariant shownForField(const QString& field, const QJsonValue& value, int role) {
    // Built without conversation(), which always writes a type, so that an undefined value really
    // leaves the field missing.
    QJsonObject row{{u"id"_qs, 4}};
    if (!value.isUndefined())
        row.insert(field, value);
    ConversationListModel model;
    model.setRows({Row(row)});
    return model.index(0).data(role);
}

} // namespace

class TestConversationList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void mergeChangesRowsInPlace_data();
    void mergeChangesRowsInPlace();
    void selectionMarksRows();
    void sameNamesShowTheirUsernames_data();
    void sameNamesShowTheirUsernames();
    void filter_data();
    void filter();
    void filterFollowsArchiveWriters();
    void filterFoldsCaseByLanguage_data();
    void filterFoldsCaseByLanguage();
    void unreadBadge_data();
    void unreadBadge();
    void kindLine_data();
    void kindLine();
    void picturesOfRowsOnScreen();
    void changedRowsPaintedAlone();

private:
    // Made in initTestCase and kept until cleanupTestCase, so that it outlives the shared loader
    // that fetches from it.
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

void TestConversationList::initTestCase() {
    // Test mode moves the QStandardPaths locations away from the user's real ones, so it has to be
    // on before anything asks for a path.
    QStandardPaths::setTestModeEnabled(true);
    // Made before the shared loader, which takes its TLS trust when it is created.
    m_server = std::make_unique<ScriptedHttpsServer>(QHostAddress(u"127.0.0.216"_qs));
    // A failure here makes Qt Test skip the test functions, instead of letting the picture test
    // wait for a server that never answers.
    QVERIFY(m_server->isListening());
}

void TestConversationList::cleanupTestCase() {
    // The loader goes first, while the server it has connected to still exists. It is deleted by
    // hand through the shared reference, so nothing may use that reference afterwards.
    delete &ImageLoader::shared();
    m_server.reset();
}

void TestConversationList::mergeChangesRowsInPlace_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("changedRows"); // dataChanged announcements expected

    // The count covers dataChanged signals only. Rows inserted, removed or moved are announced in
    // other ways, which is why "reversed" expects 0 although every row changes its place.
    QTest::newRow("equal list again") << "1:a,2:b,3:c"
                                      << "1:a,2:b,3:c" << 0;
    QTest::newRow("one title filled in") << "1,2,3"
                                         << "1,2:Bob,3" << 1;
    QTest::newRow("one title changed") << "1:a,2:b,3:c"
                                       << "1:a,2:x,3:c" << 1;
    QTest::newRow("new on top") << "1,2,3"
                                << "4,1,2,3" << 0;
    QTest::newRow("new in the middle and at the end") << "1,2,3"
                                                      << "1,5,6,2,3,7" << 0;
    QTest::newRow("one removed") << "1,2,3,4"
                                 << "1,3,4" << 0;
    QTest::newRow("runs removed") << "1,2,3,4,5,6"
                                  << "1,4" << 0;
    // Row 3 both moves and gains a title: the move adds nothing to the count, the title adds one.
    QTest::newRow("moved to the top and changed") << "1,2,3"
                                                  << "3:new,1,2" << 1;
    QTest::newRow("reversed") << "1,2,3,4"
                              << "4,3,2,1" << 0;
    QTest::newRow("all replaced") << "1,2"
                                  << "3,4" << 0;
    QTest::newRow("from empty") << ""
                                << "1,2,3" << 0;
    QTest::newRow("to empty") << "1,2,3"
                              << "" << 0;
    // Ids need not be unique. From 1,2,2,3 to 2,1,3,3 there is one 2 fewer and one 3 more, and as
    // rows of equal id are equal here, no change of data is expected.
    QTest::newRow("repeated id") << "1,2,2,3"
                                 << "2,1,3,3" << 0;
}

void TestConversationList::mergeChangesRowsInPlace() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, changedRows);

    ConversationListModel model;
    // The tester checks the model's signals and indexes at every change and reports a breach as a
    // test failure. It is attached before the first rows so that the filling is checked too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(rowsOf(before));
    QCOMPARE(ids(model), idsOf(rowsOf(before)));

    // Indexes of rows that stay keep pointing at the same conversation.
    QList<QPersistentModelIndex> kept;
    for (int row = 0; row < model.rowCount(); ++row)
        kept.append(QPersistentModelIndex(model.index(row)));
    // Taken before the merge and in step with `kept`: entry i of both lists is the same
    // conversation.
    const QList<qint64> keptIds = ids(model);

    // The spies start after the first setRows, so they count the signals of the merge alone.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setRows(rowsOf(after));

    QCOMPARE(ids(model), idsOf(rowsOf(after)));
    // Comparing ids would miss a row that kept its old title, so the names are compared as well.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.index(row).data().toString(), rowsOf(after).at(row).name());
    // A reset would make attached views drop their selection and current row, so the merge has to
    // manage with row-level signals.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(layouts.size(), 0);
    QCOMPARE(changes.size(), changedRows);
    const QList<qint64> afterIds = idsOf(rowsOf(after));
    for (int i = 0; i < kept.size(); ++i) {
        // The index of a removed row turns invalid and has nothing left to compare; in "all
        // replaced" that is so for both of them.
        if (!kept.at(i).isValid())
            continue;
        QCOMPARE(kept.at(i).data(ConversationListModel::IdRole).toLongLong(), keptIds.at(i));
    }
}

void TestConversationList::selectionMarksRows() {
    ConversationListModel model;
    model.setRows(rowsOf(u"1,2,3"_qs));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // The argument is a conversation's id, not a row: id 2 sits in row 1.
    model.setSelected(2);
    QVERIFY(model.index(1).data(ConversationListModel::SelectedRole).toBool());
    QCOMPARE(changes.size(), 1);
    model.setSelected(3);
    QVERIFY(!model.index(1).data(ConversationListModel::SelectedRole).toBool());
    QVERIFY(model.index(2).data(ConversationListModel::SelectedRole).toBool());
    // Moving the mark announces the row that loses it and the row that gains it: 1 + 2 = 3.
    QCOMPARE(changes.size(), 3);
    // A refresh that moves the open conversation keeps its mark.
    model.setRows(rowsOf(u"3,1,2"_qs));
    QVERIFY(model.index(0).data(ConversationListModel::SelectedRole).toBool());
    model.setSelected(std::nullopt);
    QVERIFY(!model.index(0).data(ConversationListModel::SelectedRole).toBool());
}

void TestConversationList::sameNamesShowTheirUsernames_data() {
    // Rows as "title/username" pieces (username left out after no slash); what each shows.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QStringList>("shown");
    // Where a username is added, the name stands in a first-strong isolate (U+2068 to U+2069) and
    // the username in a left-to-right one (U+2066 to U+2069), so that text running the other way
    // in one cannot reorder the other. A name shown alone has no such marks.
    const QString bob = u"\u2068bob\u2069"_qs;
    QTest::newRow("all names differ") << u"ann/ann1,bob/bob1"_qs
                                      << QStringList{u"ann"_qs, u"bob"_qs};
    QTest::newRow("two alike") << u"bob/bob1,ann/ann1,bob/bob2"_qs
                               << QStringList{bob + u" \u2066@bob1\u2069"_qs, u"ann"_qs,
                                              bob + u" \u2066@bob2\u2069"_qs};
    // A zero-width space, a right-to-left override with its closing mark, and a word joiner have
    // no shape of their own. All three names count as "bob", and are also shown without these
    // characters.
    QTest::newRow("alike once invisible characters are gone")
        << u"b\u200Bob/bob1,\u202Ebob\u202C/bob2,bob\u2060/bob3"_qs
        << QStringList{bob + u" \u2066@bob1\u2069"_qs, bob + u" \u2066@bob2\u2069"_qs,
                       bob + u" \u2066@bob3\u2069"_qs};
    // U+0410 looks like a Latin A. The likeness only decides that the names clash; each is still
    // shown with the letter it came with.
    QTest::newRow("a Cyrillic letter reads as the Latin one")
        << u"\u0410lice/alice1,ann/ann1,Alice/alice2"_qs
        << QStringList{u"\u2068\u0410lice\u2069 \u2066@alice1\u2069"_qs, u"ann"_qs,
                       u"\u2068Alice\u2069 \u2066@alice2\u2069"_qs};
    // "e" followed by U+0301 and the single U+00E9 look the same. As above, both spellings are
    // kept in what is shown.
    QTest::newRow("a decomposed accent reads as the composed one")
        << u"Jose\u0301/jose1,Jos\u00E9/jose2"_qs
        << QStringList{u"\u2068Jose\u0301\u2069 \u2066@jose1\u2069"_qs,
                       u"\u2068Jos\u00E9\u2069 \u2066@jose2\u2069"_qs};
    // The group clashes too but has no username to add, so it stays plain while the other row is
    // told apart from it.
    QTest::newRow("a group has no username")
        << u"team,team/tim"_qs << QStringList{u"team"_qs, u"\u2068team\u2069 \u2066@tim\u2069"_qs};
    // Tag characters are invisible after the star, so they are dropped both for the comparison and
    // from the shown name.
    QTest::newRow("alike once tags after a symbol are gone")
        << u"bob\u2605\U000E0062\U000E006F\U000E0062/bob1,bob\u2605/bob2"_qs
        << QStringList{u"\u2068bob\u2605\u2069 \u2066@bob1\u2069"_qs,
                       u"\u2068bob\u2605\u2069 \u2066@bob2\u2069"_qs};
    // A reader can see the difference between "Bob" and "bob", so names are not folded for case
    // here, unlike in the query filter.
    QTest::newRow("case tells them apart") << u"Bob/bob1,bob/bob2"_qs
                                           << QStringList{u"Bob"_qs, u"bob"_qs};
}

void TestConversationList::sameNamesShowTheirUsernames() {
    QFETCH(QString, rows);
    QFETCH(QStringList, shown);
    QList<Row> list;
    for (const QString& piece : rows.split(u',')) {
        const QStringList parts = piece.split(u'/');
        Row row = conversation(list.size() + 1, parts.at(0));
        // Without a slash the key is left out entirely, not stored as an empty username.
        if (parts.size() > 1)
            row.value().insert(u"peer_username"_qs, parts.at(1));
        list.append(row);
    }
    ConversationListModel model;
    model.setRows(list);
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row).data().toString());
    QCOMPARE(texts, shown);

    // Once the names differ again, the rows show their names alone.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // The ids and usernames stay as they were and only the titles change, so the usernames must
    // vanish because the clash is gone, not because the data is.
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i].value().insert(u"title"_qs, QStringLiteral("name %1").arg(i));
    model.setRows(list);
    QVERIFY(!changes.isEmpty());
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.index(row).data().toString(), QStringLiteral("name %1").arg(row));

    // A row renamed in place to the first row's name: the first row, handed over unchanged,
    // shows its username too.
    list.first().value().insert(u"peer_username"_qs, u"first"_qs);
    // The usernames are handed over in a step of their own, so that the next setRows differs from
    // this one in the last row's title alone. Row 0 must then change its text because of another
    // row.
    list.last().value().insert(u"peer_username"_qs, u"last"_qs);
    model.setRows(list);
    list.last().value().insert(u"title"_qs, u"name 0"_qs);
    model.setRows(list);
    QCOMPARE(model.index(0).data().toString(), u"\u2068name 0\u2069 \u2066@first\u2069"_qs);
    QCOMPARE(model.index(model.rowCount() - 1).data().toString(),
             u"\u2068name 0\u2069 \u2066@last\u2069"_qs);
}

void TestConversationList::filter_data() {
    QTest::addColumn<QString>("archived"); // the stored "archivedChats"
    QTest::addColumn<bool>("archiveOpen");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qint64>>("shown");

    // User 5 is signed in; the rows are 7 (no title: "Conversation #7"), 9 "Alice", 12 "ALI",
    // 14 "Bob Stone".
    using Ids = QList<qint64>;
    // A stored archive is a comma-separated list of "user:conversation" keys, so "5:12" is
    // conversation 12 in user 5's archive.
    QTest::newRow("nothing archived") << "" << false << "" << Ids{7, 9, 12, 14};
    QTest::newRow("empty archive") << "" << true << "" << Ids{};
    QTest::newRow("archived are hidden") << "5:12,5:9" << false << "" << Ids{7, 14};
    QTest::newRow("archive shows them") << "5:12,5:9" << true << "" << Ids{9, 12};
    // Empty pieces and the repeated key do no harm: what remains is the single key "5:9".
    QTest::newRow("damaged value still reads") << ",,5:9,,5:9," << true << "" << Ids{9};
    // Keys are compared exactly as stored. The second piece is " 5:12" with its leading space,
    // which is not "5:12", so 12 stays out of the archive.
    QTest::newRow("a key with a space never matches") << "5:9, 5:12" << true << "" << Ids{9};
    QTest::newRow("other account's keys") << "6:9,6:12" << false << "" << Ids{7, 9, 12, 14};
    QTest::newRow("query ignores letter case") << "" << false << "ali" << Ids{9, 12};
    // A space is a real query, not an empty one: it finds "Conversation #7" and "Bob Stone", the
    // two names that contain one.
    QTest::newRow("query of one space") << "" << false << " " << Ids{7, 14};
    // "Bob Stone" has no space before its "Bob", so the query finds nothing unless it is trimmed.
    QTest::newRow("query not trimmed") << "" << false << " bob" << Ids{};
    QTest::newRow("query matches the fallback name") << "" << false << "#7" << Ids{7};
    // Both conditions apply together: 9 is archived as well, but "Alice" has no b in it.
    QTest::newRow("query inside the archive") << "5:9,5:14" << true << "B" << Ids{14};
}

void TestConversationList::filter() {
    QFETCH(QString, archived);
    QFETCH(bool, archiveOpen);
    QFETCH(QString, query);
    QFETCH(QList<qint64>, shown);

    FilteredList list(u"7,9:Alice,12:ALI,14:Bob Stone"_qs);
    // The rows are already in, so each of these calls has to make the filter look at them again.
    list.settings.setArchivedChats(archived);
    list.filter.setArchiveOpen(archiveOpen);
    list.filter.setQuery(query);
    QCOMPARE(ids(list.filter), shown);
}

void TestConversationList::filterFoldsCaseByLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qint64>>("shown");

    // The rows are 3 "İzmir", 4 "ISPARTA", 5 "Straße", 6 "ırmak".
    using Ids = QList<qint64>;
    // Full folding turns the sharp s into "ss", so "Straße" and "STRASSE" both become "strasse".
    QTest::newRow("sharp s folds fully") << "en" << "STRASSE" << Ids{5};
    QTest::newRow("English capital I is i") << "en" << "isparta" << Ids{4};
    QTest::newRow("Turkish capital I is dotless") << "tr" << "isparta" << Ids{};
    QTest::newRow("Turkish dotless i finds capital I") << "tr" << "ısparta" << Ids{4};
    // The dotted capital İ lowers to a plain i, so "İzmir" becomes "izmir".
    QTest::newRow("Turkish dotted capital is i") << "tr" << "izmir" << Ids{3};
    QTest::newRow("Turkish capital I finds dotless i") << "tr" << "IRMAK" << Ids{6};
    QTest::newRow("Azerbaijani folds as Turkish") << "az" << "İZMİR" << Ids{3};
}

void TestConversationList::filterFoldsCaseByLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, query);
    QFETCH(QList<qint64>, shown);

    FilteredList list(u"3:İzmir,4:ISPARTA,5:Straße,6:ırmak"_qs);
    // Starting in English makes the later switch to Turkish or Azerbaijani a real change, made
    // while the query is already in force.
    list.settings.setLanguage(u"en"_qs);
    list.filter.setQuery(query);
    // The language chosen after the query was typed counts too.
    list.settings.setLanguage(language);
    QCOMPARE(ids(list.filter), shown);
}

void TestConversationList::filterFollowsArchiveWriters() {
    FilteredList list(u"7,9,12"_qs);
    AppSettings& settings = list.settings;
    ConversationFilter& filter = list.filter;
    QCOMPARE(ids(filter), (QList<qint64>{7, 9, 12}));

    // Any writer of the setting, the store's contact link included, shows at once.
    settings.setArchived(5, 9, true);
    QCOMPARE(ids(filter), (QList<qint64>{7, 12}));
    // A second way to write the archive: by the stored key instead of the user and conversation
    // ids.
    settings.removeArchiveKey(archiveKey(5, 9));
    QCOMPARE(ids(filter), (QList<qint64>{7, 9, 12}));

    // Another account sees its own archive only.
    settings.setArchived(5, 12, true);
    // Conversation 12 was archived for user 5 only, so it is back in the list for user 6 and
    // hidden again on return.
    filter.setUser(6);
    QCOMPARE(ids(filter), (QList<qint64>{7, 9, 12}));
    filter.setUser(5);
    QCOMPARE(ids(filter), (QList<qint64>{7, 9}));

    // A name filled in later is matched by the query.
    filter.setQuery(u"carol"_qs);
    QCOMPARE(ids(filter), QList<qint64>{});
    // Row 7 was rejected under its fallback name. The new title reaches the filter as a change to
    // an existing row, so the filter must test again even rows it has hidden.
    list.model.setRows(rowsOf(u"7:Carol,9,12"_qs));
    QCOMPARE(ids(filter), QList<qint64>{7});
}

void TestConversationList::unreadBadge_data() {
    QTest::addColumn<QJsonValue>("unread"); // undefined: no key
    QTest::addColumn<QString>("badge");     // empty: no badge

    QTest::newRow("one") << QJsonValue(1) << "1";
    QTest::newRow("zero") << QJsonValue(0) << "";
    QTest::newRow("negative") << QJsonValue(-3) << "";
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
    // A count sent as text is read as a number if it is one; "many" in the next case is not, and
    // counts as none.
    QTest::newRow("numeric text") << QJsonValue(u"3"_qs) << "3";
    QTest::newRow("other text") << QJsonValue(u"many"_qs) << "";
    QTest::newRow("large, not capped or grouped") << QJsonValue(1500) << "1500";
}

void TestConversationList::unreadBadge() {
    QFETCH(QJsonValue, unread);
    QFETCH(QString, badge);

    // Follows the whole way of a count: from the JSON field through the model's role to the
    // delegate's text.
    const std::optional<QString> text = ConversationDelegate::badgeText(
        shownForField(u"unread_count"_qs, unread, ConversationListModel::UnreadRole).toLongLong());
    QCOMPARE(text.value_or(QString()), badge);
    // value_or makes a missing badge and an empty one look alike, so this second check insists
    // that no badge means no value at all.
    QCOMPARE(text.has_value(), !badge.isEmpty());
}

void TestConversationList::kindLine_data() {
    QTest::addColumn<QJsonValue>("type");
    QTest::addColumn<bool>("group");

    QTest::newRow("group") << QJsonValue(u"group"_qs) << true;
    // The type is matched with its case, so "Group" is no group.
    QTest::newRow("capital G") << QJsonValue(u"Group"_qs) << false;
    QTest::newRow("direct") << QJsonValue(u"direct"_qs) << false;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
}

void TestConversationList::kindLine() {
    QFETCH(QJsonValue, type);
    QFETCH(bool, group);

    QCOMPARE(shownForField(u"type"_qs, type, ConversationListModel::GroupRole).toBool(), group);
}

void TestConversationList::picturesOfRowsOnScreen() {
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The same red picture answers whichever avatar is asked for, so one known colour is enough to
    // look for on screen.
    m_server->setDefaultReply(ScriptedReply{200, {}, test::encodedImage(red, "PNG")}.withHeader(
        "Content-Type", "image/png"));
    QList<Row> rows;
    for (int id = 1; id <= 40; ++id) {
        rows.append(Row(QJsonObject{
            {u"id"_qs, id},
            {u"title"_qs, u"Person %1"_qs.arg(id)},
            {u"avatar_url"_qs, QString(m_server->base().toString() + u"/avatars/%1.png"_qs.arg(id))},
        }));
    }
    // Model and delegate are declared before the view, which does not own them, so that they
    // outlive it.
    ConversationListModel model;
    model.setRows(rows);
    ConversationDelegate delegate;
    QListView view;
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    // The signal is what gets an arrived picture onto the screen: the whole viewport is painted
    // again.
    connect(&delegate, &ConversationDelegate::pictureArrived, view.viewport(),
            qOverload<>(&QWidget::update));
    // Set up before the view is shown, so that no early arrival is missed.
    QSignalSpy arrived(&delegate, &ConversationDelegate::pictureArrived);
    // At this height only a few of the 40 rows fit, leaving both row 20 and row 40 off screen at
    // the start.
    view.resize(310, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The rows on screen load their pictures and paint them; the others ask for nothing.
    QTRY_COMPARE(m_server->hits("/avatars/1.png"), 1);
    QTRY_VERIFY(!arrived.isEmpty());
    const QRect first = view.visualRect(model.index(0));
    // The middle of the first row's picture, added up from the delegate's own constants so that it
    // follows a change of layout.
    const QPoint avatarMiddle(first.left() + ConversationDelegate::sideInset +
                                  ConversationDelegate::padding +
                                  ConversationDelegate::avatarSize / 2,
                              first.top() + ConversationDelegate::padding +
                                  ConversationDelegate::avatarSize / 2);
    // Each try grabs the viewport afresh, as the picture may be painted only some time after it
    // has arrived.
    QTRY_COMPARE(view.viewport()->grab().toImage().pixelColor(avatarMiddle).rgb(),
                 QColor(Qt::red).rgb());
    QCOMPARE(m_server->hits("/avatars/40.png"), 0);
    view.scrollToBottom();
    QTRY_COMPARE(m_server->hits("/avatars/40.png"), 1);
    // The jump to the bottom passes row 20 without ever painting it, so its picture is never asked
    // for.
    QCOMPARE(m_server->hits("/avatars/20.png"), 0);
    // Painting again loads nothing again.
    view.scrollToTop();
    view.viewport()->repaint();
    QCOMPARE(m_server->hits("/avatars/1.png"), 1);
}

void TestConversationList::changedRowsPaintedAlone() {
    QList<Row> rows;
    for (int id = 1; id <= 40; ++id)
        rows.append(conversation(id, u"Person %1"_qs.arg(id)));
    ConversationListModel model;
    model.setRows(rows);
    ConversationDelegate delegate;
    ConversationListView view;
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.resize(310, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Lets the paint events left over from showing the view run out before the recorder is
    // installed.
    QCoreApplication::processEvents();

    // A refresh with new messages in a row on screen and in one far below it.
    PaintRecorder recorder(view.viewport());
    // Row index 1 holds id 2 and index 30 holds id 31. Titles and ids stay the same, so only the
    // unread counts differ from the list before.
    rows[1] = conversation(2, u"Person 2"_qs, 3);
    rows[30] = conversation(31, u"Person 31"_qs, 1);
    model.setRows(rows);
    QTRY_VERIFY(!recorder.painted.isEmpty());
    // One more turn of the event loop gives any further painting the chance to be recorded before
    // the comparison.
    QCoreApplication::processEvents();
    // The region must match exactly: a repaint of the neighbouring rows or of the whole viewport
    // fails, and the changed row far below must add nothing.
    QCOMPARE(recorder.painted, QRegion(view.visualRect(model.index(1))));
}

QTEST_MAIN(TestConversationList)
#include "test_conversation_list.moc"
