// The emoji catalog built from the run-time Unicode database, and the composer's emoji panel:
// its pages, the append to the draft and the colour of its cells.

#include "tests/support/screenshots.h"
#include "../store/store_harness.h"

#include "conversation/emoji_catalog.h"
#include "conversation/emoji_panel.h"
#include "services/localization.h"

#include <QStandardPaths>
#include <QTest>

#include <unicode/uchar.h>

using namespace nerio;
using namespace nerio::test;

namespace {

QString scalar(char32_t value) {
    return QString::fromUcs4(&value, 1);
}

// Whether `image` holds a clearly coloured pixel (not black, white or grey).
bool hasColour(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && pixel.hsvSaturation() > 120 && pixel.value() > 80)
                return true;
        }
    }
    return false;
}

} // namespace

class TestEmojiPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogPages_data();
    void catalogPages();
    void catalogFiltersByTheUnicodeDatabase();
    void clickAppendsAtTheEnd();
    void pagesAndColour();
};

void TestEmojiPanel::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
}

void TestEmojiPanel::catalogPages_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("first");

    QTest::newRow("smileys") << 0 << u"Smileys"_qs << scalar(0x1F600);
    QTest::newRow("people") << 1 << u"People"_qs << scalar(0x1F466);
    QTest::newRow("animals") << 2 << u"Animals"_qs << scalar(0x1F400);
    QTest::newRow("food") << 3 << u"Food"_qs << scalar(0x1F32D);
    QTest::newRow("travel") << 4 << u"Travel"_qs << scalar(0x1F680);
    QTest::newRow("activity") << 5 << u"Activity"_qs << scalar(0x1F3A0);
    QTest::newRow("objects") << 6 << u"Objects"_qs << scalar(0x1F4A0);
    // The symbols go in their listed order, not ascending.
    QTest::newRow("symbols") << 7 << u"Symbols"_qs << scalar(0x2600) + QChar(0xFE0F);
}

void TestEmojiPanel::catalogPages() {
    QFETCH(int, page);
    QFETCH(QString, label);
    QFETCH(QString, first);
    QCOMPARE(EmojiCatalog::labels().size(), 8);
    QCOMPARE(EmojiCatalog::pages().size(), 8);
    QCOMPARE(EmojiCatalog::labels().at(page), label);
    const QStringList& emoji = EmojiCatalog::pages().at(page);
    QCOMPARE(emoji.first(), first);
}

void TestEmojiPanel::catalogFiltersByTheUnicodeDatabase() {
    const QList<QStringList>& pages = EmojiCatalog::pages();
    // Built once: the same lists every time.
    QCOMPARE(&EmojiCatalog::pages(), &pages);

    // Every smiley of U+1F600...U+1F64F is assigned.
    QCOMPARE(pages.at(0).size(), 80);

    // Activity covers U+1F3A0...U+1F3FF without the five skin-tone modifiers.
    QCOMPARE(pages.at(5).size(), 0x60 - 5);
    for (char32_t tone = 0x1F3FB; tone <= 0x1F3FF; ++tone)
        QVERIFY(!pages.at(5).contains(scalar(tone)));

    // Below U+1F000 the emoji presentation is asked for; above it the scalar stands alone.
    const QStringList& symbols = pages.at(7);
    QVERIFY(symbols.contains(scalar(0x2600) + QChar(0xFE0F)));
    QVERIFY(!symbols.contains(scalar(0x2600)));
    QVERIFY(symbols.contains(scalar(0x1F7E0)));
    QVERIFY(!symbols.contains(scalar(0x1F7E0) + QChar(0xFE0F)));
    // The four ranges in their order: 2600-27BF, 2B00-2BFF, 2300-23FF, 1F7E0-1F7FF.
    const qsizetype star = symbols.indexOf(scalar(0x2B50) + QChar(0xFE0F));
    const qsizetype watch = symbols.indexOf(scalar(0x231A) + QChar(0xFE0F));
    const qsizetype circle = symbols.indexOf(scalar(0x1F7E0));
    QVERIFY(symbols.indexOf(scalar(0x27BF) + QChar(0xFE0F)) < star);
    QVERIFY(star < watch && watch < circle);

    // Unassigned scalars of a range are left out, as the run-time database says: the
    // Symbols page's geometric shapes end at U+1F7EB, then U+1F7F0.
    QVERIFY(u_charType(0x1F7EC) == U_UNASSIGNED);
    QVERIFY(!symbols.contains(scalar(0x1F7EC)));
    qsizetype symbolCount = 0;
    for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0x2600, 0x27BF},
                                      {0x2B00, 0x2BFF},
                                      {0x2300, 0x23FF},
                                      {0x1F7E0, 0x1F7FF}}) {
        for (char32_t value = first; value <= last; ++value)
            symbolCount += u_charType(UChar32(value)) != U_UNASSIGNED ? 1 : 0;
    }
    QCOMPARE(symbols.size(), symbolCount);
}

void TestEmojiPanel::clickAppendsAtTheEnd() {
    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    Store& store = *harness.store;
    EmojiPanel panel(store);
    panel.resize(480, 260);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    store.setDraft(u"Hello there"_qs);
    EmojiGridView& grid = panel.grid();
    const QModelIndex third = panel.model().index(2, 0);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(third).center());
    QCOMPARE(store.draft(), u"Hello there"_qs + scalar(0x1F602));

    // Another page, another emoji, still at the end.
    QTest::mouseClick(panel.chips().at(7), Qt::LeftButton);
    QCOMPARE(panel.page(), 7);
    const QModelIndex first = panel.model().index(0, 0);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(first).center());
    QCOMPARE(store.draft(), u"Hello there"_qs + scalar(0x1F602) + scalar(0x2600) + QChar(0xFE0F));
}

void TestEmojiPanel::pagesAndColour() {
    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    EmojiPanel panel(*harness.store);
    panel.resize(480, 260);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    // The chips carry the translated labels; the page follows the chip's position.
    QCOMPARE(panel.chips().size(), 8);
    QCOMPARE(panel.chips().at(2)->text(), localized(u"Animals"));
    QCOMPARE(panel.model().rowCount(), 80);
    QTest::mouseClick(panel.chips().at(3), Qt::LeftButton);
    QCOMPARE(panel.page(), 3);
    QVERIFY(panel.chips().at(3)->isChecked());
    QVERIFY(!panel.chips().at(0)->isChecked());
    QCOMPARE(panel.model().rowCount(), EmojiCatalog::pages().at(3).size());

    // One view over the model, eight columns wide: the second row starts with the ninth.
    EmojiGridView& grid = panel.grid();
    QCOMPARE(panel.findChildren<QAbstractButton*>().size(), 8);
    const QRect ninth = grid.visualRect(panel.model().index(8, 0));
    QCOMPARE(ninth.left(), grid.visualRect(panel.model().index(0, 0)).left());
    QVERIFY(ninth.top() > grid.visualRect(panel.model().index(7, 0)).top());

    // The smileys are drawn in colour.
    QTest::mouseClick(panel.chips().at(0), Qt::LeftButton);
    QVERIFY(hasColour(grid.viewport()->grab(grid.visualRect(panel.model().index(0, 0))).toImage()));
    QVERIFY(saveScreenshots(panel, u"emoji-panel"_qs));
}

QTEST_MAIN(TestEmojiPanel)
#include "test_emoji_panel.moc"
