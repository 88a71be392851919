/*
 * Renders an empty panel and measures what comes out: the background in both colour schemes, then
 * the text, wrapping and placing of its two labels. The scheme reaches the panel through the
 * application's palette, which is state shared by the tests and is put back after each one.
 */
#include "controls/appearance.h"
#include "controls/empty_panel.h"
#include "tests/support/screenshots.h"

#include <QLabel>
#include <QStandardPaths>
#include <QTest>

using namespace nerio;

// Needed for the scheme column of the data table.
Q_DECLARE_METATYPE(nerio::ColorScheme)

class TestEmptyPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after each data row as well, so the dark palette does not leak into the next test.
    void cleanup() { QApplication::setPalette(paletteFor(ColorScheme::Light)); }

    void fillsWithThePageColour_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("light") << ColorScheme::Light;
        QTest::newRow("dark") << ColorScheme::Dark;
    }

    void fillsWithThePageColour() {
        QFETCH(ColorScheme, scheme);
        QApplication::setPalette(paletteFor(scheme));
        EmptyPanel panel(QStringLiteral("Choose a conversation"),
                         QStringLiteral("Start a conversation from Contacts."),
                         QStringLiteral("bubble.left.and.bubble.right"));
        panel.resize(600, 400);
        const QImage image = panel.grab().toImage();
        // Opposite corners of the 600 × 400 panel, both away from the centred text, show that the
        // fill reaches the edges.
        QCOMPARE(image.pixelColor(0, 0), pageFill(scheme));
        QCOMPARE(image.pixelColor(599, 399), pageFill(scheme));
    }

    void showsTextsPlainAndWrapsTheDetail() {
        const QString detail =
            QStringLiteral("<b>Not bold</b> and a detail long enough to need several lines when "
                           "it may be no wider than four hundred and twenty units on the page.");
        EmptyPanel panel(QStringLiteral("Nothing here"), detail, QStringLiteral("doc"));
        panel.resize(900, 600);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        const QList<QLabel*> labels = panel.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        // The title is picked by its text, so the order in which the labels were created does not
        // matter.
        QLabel* title = labels[0]->text() == QStringLiteral("Nothing here") ? labels[0] : labels[1];
        QLabel* body = title == labels[0] ? labels[1] : labels[0];
        QCOMPARE(body->text(), detail);
        for (QLabel* label : labels)
            QCOMPARE(label->textFormat(), Qt::PlainText);

        // The page is 900 wide, so the label stops at its own limit of 420, not at the window's
        // edge.
        QCOMPARE(body->width(), 420);
        // More than two line heights means at least three lines, so the detail really wraps.
        QVERIFY2(body->height() > 2 * body->fontMetrics().height(),
                 qPrintable(QStringLiteral("%1 %2 %3")
                                .arg(body->width())
                                .arg(body->height())
                                .arg(body->fontMetrics().height())));
        QVERIFY(title->geometry().bottom() < body->geometry().top());
        // Centred on the page.
        QVERIFY(qAbs(body->geometry().center().x() - panel.width() / 2) <= 1);

        QVERIFY(test::saveScreenshots(panel, QStringLiteral("empty-panel")));
    }
};

QTEST_MAIN(TestEmptyPanel)
#include "test_empty_panel.moc"
