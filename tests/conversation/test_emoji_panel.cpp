// The emoji catalog built from the run-time Unicode database, and the composer's emoji panel:
// only what the colour font draws, the append to the draft by mouse and keyboard, cells the
// size of their glyphs, the page labels that scroll sideways.

#include "tests/support/screenshots.h"
#include "../store/store_harness.h"

#include "controls/emoji_fonts.h"
#include "controls/sideways_scroll_area.h"
#include "conversation/emoji_catalog.h"
#include "conversation/emoji_panel.h"
#include "services/app_settings.h"
#include "services/localization.h"

#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>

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

// The smallest rectangle that holds every pixel of `image` unlike its top left corner.
QRect paintedBounds(const QImage& image) {
    const QRgb background = image.pixel(0, 0);
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

} // namespace

class TestEmojiPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogPages_data();
    void catalogPages();
    void catalogFiltersByTheUnicodeDatabase();
    void onlyWhatTheColourFontDraws();
    void clickOrKeysAppendAtTheEnd();
    void gridOfGlyphSizedCells();
    void pageLabelsScrollSideways_data();
    void pageLabelsScrollSideways();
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

void TestEmojiPanel::onlyWhatTheColourFontDraws() {
    // The catalog holds characters that only a black and white font draws: U+2B00 (an
    // arrow) is assigned, the colour font has no glyph of it.
    const QString arrow = scalar(0x2B00) + QChar(0xFE0F);
    const QString sun = scalar(0x2600) + QChar(0xFE0F);
    QVERIFY(EmojiCatalog::pages().at(7).contains(arrow));
    const ColourEmojiCoverage coverage;
    QVERIFY(!coverage.draws(arrow));
    QVERIFY(coverage.draws(sun));
    QVERIFY(coverage.draws(scalar(0x1F600)));

    // The panel offers what the colour font draws, in the catalog's order.
    const QList<QStringList>& shown = EmojiPanel::colourPages();
    QCOMPARE(shown.size(), EmojiCatalog::pages().size());
    QVERIFY(!shown.at(7).contains(arrow));
    QCOMPARE(shown.at(7).first(), sun);
    QCOMPARE(shown.at(0), EmojiCatalog::pages().at(0));
    QVERIFY(shown.at(7).size() < EmojiCatalog::pages().at(7).size());

    // A panel over other pages shows those: what a font lacks is not there to click.
    const QString grinning = scalar(0x1F602);
    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    EmojiPanel panel(*harness.store, EmojiCatalog::pagesDrawnBy([&](QStringView emoji) {
                         return emoji != grinning;
                     }));
    QCOMPARE(panel.model().rowCount(), 79);
    QCOMPARE(panel.model().emojiAt(2), scalar(0x1F603));
}

void TestEmojiPanel::clickOrKeysAppendAtTheEnd() {
    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    Store& store = *harness.store;
    EmojiPanel panel(store);
    panel.resize(480, 260);
    panel.show();
    QVERIFY(QTest::qWaitForWindowActive(&panel));

    store.setDraft(u"Hello there"_qs);
    EmojiGridView& grid = panel.grid();
    const QModelIndex third = panel.model().index(2, 0);
    panel.chips().at(0)->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(third).center());
    QCOMPARE(store.draft(), u"Hello there"_qs + scalar(0x1F602));
    // A click leaves the keyboard where it was.
    QCOMPARE(QApplication::focusWidget(), panel.chips().at(0));

    // Another page, another emoji, still at the end.
    QTest::mouseClick(panel.chips().at(7), Qt::LeftButton);
    QCOMPARE(panel.page(), 7);
    const QModelIndex first = panel.model().index(0, 0);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(first).center());
    const QString typed = u"Hello there"_qs + scalar(0x1F602) + scalar(0x2600) + QChar(0xFE0F);
    QCOMPARE(store.draft(), typed);

    // With the keyboard alone: Tab reaches the grid, the arrows move, Return picks.
    panel.chips().at(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel.chips().at(0), Qt::Key_Space);
    QCOMPARE(panel.page(), 0);
    // Tab goes from the last label on to the grid.
    panel.chips().last()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel.chips().last(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &grid);
    QCOMPARE(grid.currentIndex().row(), 0);
    QTest::keyClick(&grid, Qt::Key_Right);
    QTest::keyClick(&grid, Qt::Key_Return);
    QCOMPARE(store.draft(), typed + scalar(0x1F601));
    // Escape asks the composer to close the panel.
    QSignalSpy closing(&panel, &EmojiPanel::closeRequested);
    QTest::keyClick(&grid, Qt::Key_Escape);
    QCOMPARE(closing.count(), 1);

    // Return on a label shows its page, and the grid, reached by Tab, starts on the new page's
    // first cell.
    panel.chips().at(3)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(panel.chips().at(3), Qt::Key_Return);
    QCOMPARE(panel.page(), 3);
    QTest::keyClick(panel.chips().at(3), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &grid);
    QCOMPARE(grid.currentIndex().row(), 0);
}

void TestEmojiPanel::gridOfGlyphSizedCells() {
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
    QCOMPARE(panel.model().rowCount(), EmojiPanel::colourPages().at(3).size());

    // One view over the model, as many columns as the width holds: the second row starts
    // with the emoji after the first row's last.
    EmojiGridView& grid = panel.grid();
    QCOMPARE(panel.findChildren<QAbstractButton*>().size(), 8);
    const int columns = grid.columns();
    QVERIFY2(columns >= 10, qPrintable(QString::number(columns)));
    const QRect first = grid.visualRect(panel.model().index(0, 0));
    const QRect last = grid.visualRect(panel.model().index(columns - 1, 0));
    const QRect next = grid.visualRect(panel.model().index(columns, 0));
    QCOMPARE(last.top(), first.top());
    QCOMPARE(next.left(), first.left());
    QVERIFY(next.top() > first.top());
    // The columns fill the width.
    QVERIFY(grid.viewport()->width() - last.right() < first.width());

    // The smileys are drawn in colour, each glyph taking most of the room of its place in the
    // grid and fitting its cell.
    QTest::mouseClick(panel.chips().at(0), Qt::LeftButton);
    QTest::mouseMove(&panel, QPoint(1, 1));
    const QRect cell = grid.visualRect(panel.model().index(0, 0));
    const QImage image = grid.viewport()->grab(cell).toImage();
    QVERIFY(hasColour(image));
    const QRect glyph = paintedBounds(image);
    const QSize room = grid.gridSize();
    const qreal width = qreal(glyph.width()) / room.width();
    const qreal height = qreal(glyph.height()) / room.height();
    QVERIFY2(width >= 0.55 && height >= 0.55 && QRect(QPoint(), cell.size()).contains(glyph),
             qPrintable(QStringLiteral("glyph %1x%2 in a place of %3x%4")
                            .arg(glyph.width())
                            .arg(glyph.height())
                            .arg(room.width())
                            .arg(room.height())));
    QVERIFY(saveScreenshots(panel, u"emoji-panel"_qs));

    // In Arabic: the labels translated, everything right to left.
    const QString language = AppSettings::shared().language();
    const auto restore = qScopeGuard([language] {
        AppSettings::shared().setLanguage(language);
        QApplication::setLayoutDirection(Qt::LeftToRight);
    });
    AppSettings::shared().setLanguage(u"ar"_qs);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    EmojiPanel arabic(*harness.store);
    arabic.resize(480, 260);
    arabic.show();
    QVERIFY(QTest::qWaitForWindowExposed(&arabic));
    QCOMPARE(arabic.chips().first()->text(), localized(u"Smileys"));
    QVERIFY(arabic.grid().visualRect(arabic.model().index(0, 0)).right() >
            arabic.grid().viewport()->width() - EmojiGridView::cellSide - EmojiGridView::spacing);
    QVERIFY(saveScreenshots(arabic, u"emoji-panel-arabic"_qs));
}

void TestEmojiPanel::pageLabelsScrollSideways_data() {
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("left to right") << Qt::LeftToRight;
    QTest::newRow("right to left") << Qt::RightToLeft;
}

void TestEmojiPanel::pageLabelsScrollSideways() {
    QFETCH(Qt::LayoutDirection, direction);
    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    EmojiPanel panel(*harness.store);
    panel.setLayoutDirection(direction);
    // Too narrow for the eight labels.
    panel.resize(260, 260);
    panel.show();
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QScrollBar* bar = panel.labels().horizontalScrollBar();
    QVERIFY(bar->maximum() > 100);
    QCOMPARE(bar->value(), 0);

    // The wheel turned down (or sideways) over a label moves the labels on; up moves them back.
    EmojiPageChip* chip = panel.chips().at(1);
    const auto turn = [chip](QPoint angle) {
        const QPointF at(chip->width() / 2.0, chip->height() / 2.0);
        QWheelEvent wheel(at, chip->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As from the window system (as QTest sends keys): passed on to the label's parents
        // when the label does not scroll.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(chip, &wheel);
    };
    turn(QPoint(0, -120));
    const int afterOneNotch = bar->value();
    QVERIFY(afterOneNotch > 0);
    turn(QPoint(0, 120));
    QCOMPARE(bar->value(), 0);
    // Sideways, the labels go the way the wheel turns: towards the end is left to right
    // against the reading direction.
    turn(QPoint(direction == Qt::LeftToRight ? -120 : 120, 0));
    QCOMPARE(bar->value(), afterOneNotch);
    turn(QPoint(0, 120));
    QCOMPARE(bar->value(), 0);

    // Dragged against the reading direction, the labels follow the pointer; the label where
    // the drag began is not chosen.
    // The pointer's events go to the label it pressed, wherever the label has moved to.
    const QPoint start = chip->mapToGlobal(chip->rect().center());
    const int along = direction == Qt::LeftToRight ? -1 : 1;
    const auto at = [&](int moved) { return chip->mapFromGlobal(start + QPoint(along * moved, 0)); };
    QTest::mousePress(chip, Qt::LeftButton, {}, at(0));
    QTest::mouseMove(chip, at(40));
    QTest::mouseMove(chip, at(90));
    QTest::mouseRelease(chip, Qt::LeftButton, {}, at(90));
    QCOMPARE(bar->value(), 90);
    QCOMPARE(panel.page(), 0);
    QVERIFY(!chip->isDown());

    // A click without a drag still chooses.
    QTest::mouseClick(chip, Qt::LeftButton);
    QCOMPARE(panel.page(), 1);
    // The keyboard moves along the labels as along tabs, each arrow choosing the next page,
    // and brings the label it reaches into sight.
    QWidget* strip = &panel.labels();
    const auto inSight = [strip](QWidget* label) {
        return strip->rect().contains(label->mapTo(strip, label->rect().topLeft())) &&
               strip->rect().contains(label->mapTo(strip, label->rect().bottomRight()));
    };
    QVERIFY(!inSight(panel.chips().last()));
    chip->setFocus(Qt::TabFocusReason);
    const Qt::Key onwards = direction == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left;
    for (int label = 1; label + 1 < panel.chips().size(); ++label)
        QTest::keyClick(panel.chips().at(label), onwards);
    QCOMPARE(QApplication::focusWidget(), panel.chips().last());
    QCOMPARE(panel.page(), panel.chips().size() - 1);
    QVERIFY(inSight(panel.chips().last()));
}

QTEST_MAIN(TestEmojiPanel)
#include "test_emoji_panel.moc"
