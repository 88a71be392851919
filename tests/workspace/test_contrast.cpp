// The contrast of every text role against each fill it is drawn on, light and dark: 4.5:1 for
// text, 3:1 for glyphs that carry meaning (the settings pages' chevrons, measured as drawn).

#include "controls/appearance.h"
#include "conversation/chat_palette.h"
#include "panels/settings_view.h"
#include "tests/support/screenshots.h"
#include "tests/support/wcag_contrast.h"

#include <QApplication>
#include <QTest>

using namespace nerio;
using namespace nerio::test;

// Measures text colours against fills worked out from the palettes, and the settings row's chevron
// from the pixels of a grabbed widget. Both go through wcagContrast, which blends a translucent
// foreground over its fill but takes the fill itself as opaque. Qt Test calls a _data function to
// fill a table, then runs the test of the same name once per row. ColorScheme has to be a metatype
// to travel in such a table.
Q_DECLARE_METATYPE(nerio::ColorScheme)

class TestContrast : public QObject {
    Q_OBJECT

private slots:
    void textReadsOnEveryFill_data();
    void textReadsOnEveryFill();
    void settingsChevronIsSeen_data();
    void settingsChevronIsSeen();
};

void TestContrast::textReadsOnEveryFill_data() {
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("fill");
    for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
        const QPalette palette = paletteFor(scheme);
        const QColor window = palette.color(QPalette::Window);
        const QColor page = pageFill(scheme);
        const QColor chatPage = chat_palette::pageFill(scheme);
        const QColor header = chat_palette::headerFill(scheme);
        // The luminance reads only red, green and blue, so a fill's alpha would simply be ignored.
        // The bubbles are therefore flattened over the chat page before they serve as a
        // background.
        const QColor ownBubble = compositedOver(chat_palette::bubbleFill(true, scheme), chatPage);
        const QColor otherBubble =
            compositedOver(chat_palette::bubbleFill(false, scheme), chatPage);
        // The selected row's tint is set here, not read from the view, so this case covers a tenth
        // of systemBlue over the page and no other strength.
        QColor tint = systemBlue(scheme);
        tint.setAlphaF(0.1f);
        const QColor selectedRow = compositedOver(tint, page);
        const struct {
            const char* role;
            QColor text;
            QColor fill;
        } cases[] = {
            {"time in an own bubble", secondaryOn(palette, ownBubble), ownBubble},
            {"time in a received bubble", secondaryOn(palette, otherBubble), otherBubble},
            {"presence in the header", secondaryOn(palette, header), header},
            {"username in the info sheet", secondaryForeground(palette), window},
            {"registration hint", secondaryForeground(palette), window},
            {"list preview", secondaryOn(palette, page), page},
            {"list preview, row selected", secondaryOn(palette, selectedRow), selectedRow},
            {"call time and contact username", secondaryForeground(palette), page},
            {"search hint", secondaryForeground(palette), page},
            {"message text in an own bubble", primaryForeground(palette), ownBubble},
            {"message text in a received bubble", primaryForeground(palette), otherBubble},
        };
        // The same roles are added once per scheme; the prefix keeps the row names apart.
        for (const auto& entry : cases)
            QTest::addRow("%s, %s", scheme == ColorScheme::Dark ? "dark" : "light", entry.role)
                << entry.text << entry.fill;
    }
}

void TestContrast::textReadsOnEveryFill() {
    QFETCH(QColor, text);
    QFETCH(QColor, fill);
    const qreal ratio = wcagContrast(text, fill);
    // QColor::name() leaves out alpha, so a translucent text colour is printed as its bare RGB,
    // while the ratio is that of the blended colour.
    QVERIFY2(ratio >= 4.5,
             qPrintable(u"%1 on %2: %3:1"_qs.arg(text.name(), fill.name()).arg(ratio, 0, 'f', 2)));
}

void TestContrast::settingsChevronIsSeen_data() {
    QTest::addColumn<ColorScheme>("scheme");
    QTest::addColumn<bool>("highlighted");
    QTest::newRow("light") << ColorScheme::Light << false;
    QTest::newRow("light, highlighted") << ColorScheme::Light << true;
    QTest::newRow("dark") << ColorScheme::Dark << false;
    QTest::newRow("dark, highlighted") << ColorScheme::Dark << true;
}

void TestContrast::settingsChevronIsSeen() {
    QFETCH(ColorScheme, scheme);
    QFETCH(bool, highlighted);
    // The palette belongs to the whole application, so it is set before the row is built and put
    // back to light at the end for the tests that follow.
    QApplication::setPalette(paletteFor(scheme));
    auto* row = new PageRow(u"Appearance"_qs);
    row->setHighlighted(highlighted);
    Backdrop page(row, QSize(320, 80));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QImage image = page.grab().toImage();
    // The row's geometry is used directly as image coordinates, which needs a device pixel ratio
    // of 1.
    const QRect box = row->geometry();
    // The row's own fill just inside its leading end, and the strongest pixel of the chevron at
    // its trailing end.
    const QColor fill = image.pixelColor(box.left() + 4, box.center().y());
    // Two equal colours give (L + 0.05) / (L + 0.05) = 1, the lowest ratio there is, so pixels of
    // the bare fill never raise the result.
    qreal strongest = 1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        // Edge pixels that blend glyph and fill score lower than the full stroke, hence the
        // maximum over these 31 columns rather than one chosen pixel.
        for (int x = box.right() - 30; x <= box.right(); ++x)
            strongest = std::max(strongest, wcagContrast(image.pixelColor(x, y), fill));
    }
    QVERIFY2(strongest >= 3.0, qPrintable(QString::number(strongest, 'f', 2)));
    QApplication::setPalette(paletteFor(ColorScheme::Light));
}

QTEST_MAIN(TestContrast)
#include "test_contrast.moc"
