// The message menu's edge: it stands out against the conversation's page in both colour
// schemes, measured on the menu as drawn; screenshots.

#include "controls/appearance.h"
#include "conversation/chat_palette.h"
#include "conversation/message_list.h"
#include "conversation/message_menu.h"
#include "tests/store/store_harness.h"
#include "tests/support/screenshots.h"
#include "tests/support/wcag_contrast.h"

#include <QApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

// Draws the menu of one message over a page filled with the chat's own colour and compares the
// menu's outermost pixels with that fill. The test slot runs once for each scheme in its data
// table. The scheme's palette goes in first, the page and the menu are then made and shown under
// it, and the menu is grabbed as an image last.
class TestMessageMenu : public QObject {
    Q_OBJECT

private slots:
    void edgeStandsOutAgainstThePage_data();
    void edgeStandsOutAgainstThePage();
};

void TestMessageMenu::edgeStandsOutAgainstThePage_data() {
    QTest::addColumn<ColorScheme>("scheme");
    QTest::newRow("dark") << ColorScheme::Dark;
    QTest::newRow("light") << ColorScheme::Light;
}

void TestMessageMenu::edgeStandsOutAgainstThePage() {
    QFETCH(ColorScheme, scheme);
    QApplication::setPalette(paletteFor(scheme));
    // The application palette belongs to the whole process, and a failed QVERIFY returns at once.
    // The guard puts the light palette back on those early ways out too.
    const auto restore =
        qScopeGuard([] { QApplication::setPalette(paletteFor(ColorScheme::Light)); });

    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette fill = page.palette();
    const QColor pageFill = chat_palette::pageFill(scheme);
    fill.setColor(QPalette::Window, pageFill);
    page.setPalette(fill);
    page.resize(400, 300);
    MessageList list(*harness.store, &page);
    MessageMenu menus(*harness.store, list, &page);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    ChatMessage message;
    message.id = 7;
    message.sender = 2;
    message.text = u"See you at noon"_qs;
    message.date = u"2024-05-01 14:03:22"_qs;
    // Declared after the page, so the menu is destroyed first.
    std::unique_ptr<QMenu> menu(menus.menuFor(message, &page));
    menu->popup(page.mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
    const QImage drawn = menu->grab().toImage();

    // The outermost ring of pixels borders the page: each of them stands out against it by
    // 3:1 at least, as a control's edge must.
    qreal weakest = 21;
    // The search starts from 21, the ratio of black on white and the highest WCAG contrast can
    // give, so a pixel can lower it but not raise it. The image's rectangle counts device pixels:
    // on a scaled screen the ring is one physical pixel wide.
    const QRect edge = drawn.rect();
    for (int x = edge.left(); x <= edge.right(); ++x) {
        for (const int y : {edge.top(), edge.bottom()})
            weakest = std::min(weakest, wcagContrast(drawn.pixelColor(x, y), pageFill));
    }
    for (int y = edge.top(); y <= edge.bottom(); ++y) {
        for (const int x : {edge.left(), edge.right()})
            weakest = std::min(weakest, wcagContrast(drawn.pixelColor(x, y), pageFill));
    }
    QVERIFY2(weakest >= 3.0, qPrintable(QString::number(weakest)));

    if (scheme == ColorScheme::Dark)
        QVERIFY(saveScreenshots(page, *menu, u"message-menu-edge"_qs));
}

QTEST_MAIN(TestMessageMenu)
#include "test_message_menu.moc"
