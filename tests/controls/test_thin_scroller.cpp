/*
 * Checks a narrow scroll bar alone and installed in scroll areas. The bare bar gives exact numbers
 * for the knob's place, its drawn part, its colour and its answer to the mouse; the scroll area
 * shows when customScroll() replaces the vertical bar and what that does to the policies and the
 * viewport. The knob's two rectangles differ: one fills the bar's width and serves as the grip,
 * the other is the inset part that is painted. Tests share the application's palette, so one that
 * changes it has to put the light one back.
 */
#include "controls/appearance.h"
#include "controls/thin_scroller.h"
#include "tests/support/screenshots.h"

#include <QListWidget>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;

namespace {

// A vertical scroll bar of the given length, alone in a window.
struct Bar {
    ThinScroller scroller;

    Bar(int length, int maximum, int pageStep, int value = 0) {
        // The range comes before the value, because a scroll bar clamps its value to the range it
        // has at that moment: with the default maximum of 99, a value of 400 would end up as 99.
        scroller.setRange(0, maximum);
        scroller.setPageStep(pageStep);
        scroller.setValue(value);
        scroller.resize(ThinScroller::thickness, length);
    }
};

// A scroll area without frame, 200 × 300, holding content of the given height.
struct Area {
    QScrollArea area;
    QWidget* content = new QWidget;

    explicit Area(int contentHeight) {
        area.setFrameShape(QFrame::NoFrame);
        content->setMinimumHeight(contentHeight);
        // The area takes ownership of the content here, so the pointer is valid only as long as
        // the area lives.
        area.setWidget(content);
        // The content is stretched to the viewport but never below its minimum height: 1000
        // overflows the 300 of the area and scrolls, while 100 fits and leaves nothing to scroll.
        area.setWidgetResizable(true);
        area.resize(200, 300);
    }
};

} // namespace

class TestThinScroller : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setPalette(paletteFor(ColorScheme::Light)); }

    void installsOnce_data() {
        QTest::addColumn<bool>("throughContent");
        QTest::newRow("on the scroll area") << false;
        QTest::newRow("from the content") << true;
    }

    void installsOnce() {
        QFETCH(bool, throughContent);
        Area area(1000);
        // Starts from the opposite of what is expected below, so that the AlwaysOff found
        // afterwards can only come from customScroll().
        area.area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QWidget* target = throughContent ? area.content : static_cast<QWidget*>(&area.area);
        customScroll(target);
        auto* scroller = qobject_cast<ThinScroller*>(area.area.verticalScrollBar());
        QVERIFY(scroller);
        // Repeated calls, on the same target and on the area itself, must find the bar already
        // installed and keep it. A replacement would lose whatever is connected to the first one.
        customScroll(target);
        customScroll(&area.area);
        QCOMPARE(area.area.verticalScrollBar(), scroller);
        QCOMPARE(area.area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(area.area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        area.area.show();
        QVERIFY(!area.area.horizontalScrollBar()->isVisible());
        QCOMPARE(scroller->width(), ThinScroller::thickness);
    }

    void leavesOtherWidgetsAlone() {
        QWidget loose;
        customScroll(&loose);
        // A null target is accepted and does nothing, like a widget that stands in no scroll area.
        customScroll(nullptr);
        Area area(100);
        auto* outside = new QWidget(&area.area); // a child of the area, but not its content
        customScroll(outside);
        QVERIFY(!qobject_cast<ThinScroller*>(area.area.verticalScrollBar()));
    }

    void reservesTheColumnWhenNothingScrolls() {
        Area area(100);
        customScroll(&area.area);
        area.area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area.area));
        // The column is taken from the viewport even though the content fits, so the content's
        // width does not jump when it later grows enough to scroll.
        QCOMPARE(area.area.viewport()->width(), 200 - ThinScroller::thickness);
        auto* scroller = qobject_cast<ThinScroller*>(area.area.verticalScrollBar());
        QVERIFY(scroller->isVisible());
        QVERIFY(scroller->knobRect().isEmpty());
        QVERIFY(scroller->paintedKnob().isEmpty());
    }

    void knobGeometry_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("pageStep");
        QTest::addColumn<int>("value");
        QTest::addColumn<QRect>("knob");
        QTest::addColumn<QRectF>("painted");
        // The knob's share of the track is the page's share of the whole: 200 × 200 / (800 + 200)
        // = 40, which leaves 160 to travel. Value 400 of 800 puts it at 80, and 800 at 160. The
        // painted part is inset by 2 on each side, so 8 × 40 becomes 4 × 36.
        QTest::newRow("top") << 200 << 800 << 200 << 0 << QRect(0, 0, 8, 40) << QRectF(2, 2, 4, 36);
        QTest::newRow("middle") << 200 << 800 << 200 << 400 << QRect(0, 80, 8, 40)
                                << QRectF(2, 82, 4, 36);
        QTest::newRow("bottom") << 200 << 800 << 200 << 800 << QRect(0, 160, 8, 40)
                                << QRectF(2, 162, 4, 36);
        // In proportion this knob would be 200 × 200 / 1,000,200, far less than one unit, so the
        // minimum length applies.
        QTest::newRow("long list keeps a visible knob")
            << 200 << 1'000'000 << 200 << 0 << QRect(0, 0, 8, ThinScroller::minimumKnobLength)
            << QRectF(2, 2, 4, ThinScroller::minimumKnobLength - 4);
        // On a track shorter than the minimum the knob fills the track. With 8 the inset leaves 4,
        // no longer than it is wide, and nothing is painted; with 9 it leaves 5 and the knob
        // appears.
        QTest::newRow("knob too short to draw")
            << 8 << 100 << 10 << 0 << QRect(0, 0, 8, 8) << QRectF();
        QTest::newRow("knob just tall enough")
            << 9 << 100 << 10 << 0 << QRect(0, 0, 8, 9) << QRectF(2, 2, 4, 5);
    }

    void knobGeometry() {
        QFETCH(int, length);
        QFETCH(int, maximum);
        QFETCH(int, pageStep);
        QFETCH(int, value);
        QFETCH(QRect, knob);
        QFETCH(QRectF, painted);
        Bar bar(length, maximum, pageStep, value);
        QCOMPARE(bar.scroller.knobRect(), knob);
        QCOMPARE(bar.scroller.paintedKnob(), painted);
        // Looks at the pixels as well, since an empty rectangle alone does not prove that painting
        // respects it.
        if (painted.isEmpty())
            QCOMPARE(test::strongestAlpha(test::renderAlone(bar.scroller)), 0);
    }

    void drawsOnlyTheKnobInTheTextColour() {
        // At value 400 the knob spans 80 to 120 and its painted part 82 to 118, 2 to 6 across. So
        // y = 20 is bare track, x = 0 and x = 7 at y = 100 are the inset, and (4, 100) is inside
        // the knob.
        Bar bar(200, 800, 200, 400);
        for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
            QApplication::setPalette(paletteFor(scheme));
            QCoreApplication::processEvents(); // palette changes reach widgets as events
            const QImage image = test::renderAlone(bar.scroller);
            // Track and inset stay transparent.
            QCOMPARE(image.pixelColor(4, 20).alpha(), 0);
            QCOMPARE(image.pixelColor(0, 100).alpha(), 0);
            QCOMPARE(image.pixelColor(7, 100).alpha(), 0);
            const QColor knob = image.pixelColor(4, 100);
            QVERIFY(qAbs(knob.alphaF() - 0.35) < 0.02);
            const QColor text = paletteFor(scheme).color(QPalette::WindowText);
            // A colour stored at about a third of full opacity loses some precision in rounding,
            // hence the tolerance of 2.
            QVERIFY2(qAbs(knob.red() - text.red()) <= 2,
                     qPrintable(knob.name(QColor::HexArgb) + u' ' + text.name()));
            QCOMPARE(knob.lightness() > 128, scheme == ColorScheme::Dark);
        }
        QApplication::setPalette(paletteFor(ColorScheme::Light));
    }

    void knobFollowsMouse() {
        Bar bar(200, 800, 200, 0);
        bar.scroller.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar.scroller));

        // A click below the knob moves one page.
        QTest::mouseClick(&bar.scroller, Qt::LeftButton, {}, QPoint(4, 150));
        QCOMPARE(bar.scroller.value(), 200);

        // Dragging the knob by a fifth of its 160-unit travel moves a fifth of the range.
        const QPoint grip = bar.scroller.knobRect().center();
        QTest::mousePress(&bar.scroller, Qt::LeftButton, {}, grip);
        // Built by hand so that the event itself says the left button is held, as it is during a
        // drag; a move does not change a button, hence NoButton for the other argument.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(0, 32)),
                         bar.scroller.mapToGlobal(QPointF(grip + QPoint(0, 32))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar.scroller, &move);
        QTest::mouseRelease(&bar.scroller, Qt::LeftButton, {}, grip + QPoint(0, 32));
        // The knob moved 32 of 160, a fifth, and a fifth of the range of 800 is 160, added to the
        // 200 from the click.
        QCOMPARE(bar.scroller.value(), 360);
    }

    void listScreenshot() {
        QListWidget list;
        for (int row = 1; row <= 60; ++row)
            list.addItem(QStringLiteral("Conversation #%1").arg(row));
        customScroll(&list);
        list.resize(260, 320);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Set once the list is exposed and laid out, because the maximum depends on the rows'
        // heights. A third of the way down shows track above and below the knob.
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 3);
        QVERIFY(test::saveScreenshots(list, QStringLiteral("thin-scroller")));
    }
};

QTEST_MAIN(TestThinScroller)
#include "test_thin_scroller.moc"
