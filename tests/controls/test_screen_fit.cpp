// Windows and sheets opened within the screen's available area with their frame: the frame the
// desktop gives them, or before it does, the one another window has or the style expects.

#include "controls/screen_fit.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

using namespace nerio;

class TestScreenFit : public QObject {
    Q_OBJECT

private slots:
    void framedWindowFitsTheArea_data();
    void framedWindowFitsTheArea();
    void latestFitHoldsOnceFramed();
    void fitFollowsTheFrameTheDesktopMovesItInto();
};

void TestScreenFit::framedWindowFitsTheArea_data() {
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("area");

    // The call window's size on screens of every height.
    QTest::newRow("call window, room to spare")
        << QSize(420, 720) << QSize() << QRect(0, 0, 1920, 1050);
    QTest::newRow("call window on 1280 x 800")
        << QSize(420, 720) << QSize() << QRect(0, 0, 1280, 800);
    QTest::newRow("call window on 1024 x 600")
        << QSize(420, 720) << QSize() << QRect(0, 0, 1024, 600);
    QTest::newRow("a least size above the room")
        << QSize(700, 500) << QSize(688, 528) << QRect(0, 24, 1024, 520);
}

void TestScreenFit::framedWindowFitsTheArea() {
    QFETCH(QSize, wanted);
    QFETCH(QSize, minimum);
    QFETCH(QRect, area);
    QWidget window;
    if (minimum.isValid())
        window.setMinimumSize(minimum);
    fitToScreen(window, area, wanted);
    const QMargins frame = windowFrame(window).margins;
    // Offscreen no desktop frames the window: the style's title bar and borders stand for it.
    QVERIFY(frame.top() > 0);
    const QSize framed = window.size().grownBy(frame);
    const QSize room = contentRoom(area.size(), frame);
    QCOMPARE(window.size(), wanted.expandedTo(minimum).boundedTo(room));
    QVERIFY(framed.width() <= area.width() && framed.height() <= area.height());
    QVERIFY(window.minimumWidth() <= room.width() && window.minimumHeight() <= room.height());
}

void TestScreenFit::latestFitHoldsOnceFramed() {
    // Fitted twice before the desktop frames it (a sheet opened on one screen, then fitted to a
    // smaller one), the window follows the latest fit when its own frame shows.
    QWidget window;
    const QRect small(0, 0, 1024, 600);
    fitToScreen(window, QRect(0, 0, 1920, 1050), QSize(420, 720));
    fitToScreen(window, small, QSize(420, 720));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Offscreen, a shown window has a thin frame of its own.
    const WindowFrame frame = windowFrame(window);
    QVERIFY(frame.known);
    QCOMPARE(window.size(), QSize(420, 720).boundedTo(contentRoom(small.size(), frame.margins)));
    QVERIFY(window.frameGeometry().height() <= small.height());
}

void TestScreenFit::fitFollowsTheFrameTheDesktopMovesItInto() {
    // An X11 desktop frames a window after it is shown: the window shows with no frame, then
    // the desktop puts it into one and tells it so by moving it. Offscreen a window without
    // the frameless hint has its thin frame from the start; shown frameless and then given
    // the frame and moved, it meets its frame as it meets it under a window manager.
    if (QGuiApplication::platformName() != u"offscreen")
        QSKIP("Plays the window manager offscreen; under one, the row above meets it.");
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    const QRect small(0, 0, 1024, 600);
    fitToScreen(window, small, QSize(420, 720));
    // Fitted to the style's estimate of a frame: a title bar well above the desktop's frame.
    const QMargins estimate = windowFrame(window).margins;
    QVERIFY(!windowFrame(window).known);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!windowFrame(window).known);
    QCOMPARE(window.size(), QSize(420, 720).boundedTo(contentRoom(small.size(), estimate)));

    QWindow* handle = window.windowHandle();
    handle->setFlags(handle->flags() & ~Qt::FramelessWindowHint);
    handle->setPosition(handle->position() + QPoint(1, 1));
    const WindowFrame frame = windowFrame(window);
    QVERIFY(frame.known);
    QVERIFY(frame.margins != estimate);
    QTRY_COMPARE(window.size(),
                 QSize(420, 720).boundedTo(contentRoom(small.size(), frame.margins)));
    QVERIFY(window.frameGeometry().height() <= small.height());
}

QTEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
