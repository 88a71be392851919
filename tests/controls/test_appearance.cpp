/*
 * Checks the colours and symbols that the controls share: how a setting becomes a colour scheme,
 * whether palette text can be read on its surfaces, and whether symbols exist, take their colour
 * and mirror. A slot with a partner ending in _data runs once per row of that table and fetches
 * its columns by name, so the names and types in the two must agree. Colour checks mostly flatten
 * translucent ink over its background first and then measure contrast. One slot changes the
 * palette of the whole application, so tests that depend on a scheme take their palette from
 * paletteFor().
 */
#include "controls/appearance.h"
#include "controls/bordered_button.h"
#include "controls/symbol_view.h"
#include "controls/symbols.h"
#include "tests/support/screenshots.h"
#include "tests/support/wcag_contrast.h"

#include <QApplication>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;

// Lets ColorScheme be a column type in the test tables. The macro has to stand at global scope,
// hence the full name.
Q_DECLARE_METATYPE(nerio::ColorScheme)

namespace {

// Every symbol name the screens ask for.
const QStringList screenSymbols = {
    QStringLiteral("archivebox"),
    QStringLiteral("arrow.down"),
    QStringLiteral("arrow.down.circle.fill"),
    QStringLiteral("arrow.down.doc"),
    QStringLiteral("arrow.left"),
    QStringLiteral("arrow.right"),
    QStringLiteral("arrow.up.left"),
    QStringLiteral("arrow.up.right"),
    QStringLiteral("bell"),
    QStringLiteral("bubble.left.and.bubble.right"),
    QStringLiteral("camera"),
    QStringLiteral("camera.fill"),
    QStringLiteral("chevron.left"),
    QStringLiteral("chevron.right"),
    QStringLiteral("desktopcomputer"),
    QStringLiteral("doc"),
    QStringLiteral("face.smiling"),
    QStringLiteral("gearshape"),
    QStringLiteral("globe"),
    QStringLiteral("info.circle"),
    QStringLiteral("key.fill"),
    QStringLiteral("lock.shield"),
    QStringLiteral("lock.trianglebadge.exclamationmark"),
    QStringLiteral("magnifyingglass"),
    QStringLiteral("mappin"),
    QStringLiteral("mappin.circle.fill"),
    QStringLiteral("mic"),
    QStringLiteral("paperclip"),
    QStringLiteral("person.2"),
    QStringLiteral("phone"),
    QStringLiteral("phone.fill"),
    QStringLiteral("photo.on.rectangle"),
    QStringLiteral("play.fill"),
    QStringLiteral("square.and.pencil"),
    QStringLiteral("video"),
    QStringLiteral("video.fill"),
    QStringLiteral("waveform"),
    QStringLiteral("xmark.circle.fill"),
};

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

private slots:
    void schemeForSetting_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<ColorScheme>("desktop");
        QTest::addColumn<ColorScheme>("expected");
        // "system" follows the desktop, while "dark" and "light" override it; the two override
        // rows use the opposite desktop so that following it would fail.
        QTest::newRow("system on a light desktop")
            << QStringLiteral("system") << ColorScheme::Light << ColorScheme::Light;
        QTest::newRow("system on a dark desktop")
            << QStringLiteral("system") << ColorScheme::Dark << ColorScheme::Dark;
        QTest::newRow("dark on a light desktop")
            << QStringLiteral("dark") << ColorScheme::Light << ColorScheme::Dark;
        QTest::newRow("light on a dark desktop")
            << QStringLiteral("light") << ColorScheme::Dark << ColorScheme::Light;
        // Settings match exactly, and anything unrecognised means light. These last rows all use a
        // dark desktop, so a light result cannot come from treating the value as "system".
        QTest::newRow("capitalised Dark is light")
            << QStringLiteral("Dark") << ColorScheme::Dark << ColorScheme::Light;
        QTest::newRow("capitalised System is light")
            << QStringLiteral("System") << ColorScheme::Dark << ColorScheme::Light;
        QTest::newRow("empty is light") << QString() << ColorScheme::Dark << ColorScheme::Light;
        QTest::newRow("padded dark is light")
            << QStringLiteral(" dark") << ColorScheme::Dark << ColorScheme::Light;
    }

    void schemeForSetting() {
        QFETCH(QString, setting);
        QFETCH(ColorScheme, desktop);
        QFETCH(ColorScheme, expected);
        QCOMPARE(colorSchemeForSetting(setting, desktop), expected);
    }

    // A light page is pure white, whereas a dark one takes the palette's window colour.
    // colorSchemeOf() must also get back the scheme a palette was made from.
    void pageFillPerScheme() {
        QCOMPARE(pageFill(ColorScheme::Light), QColor(Qt::white));
        QCOMPARE(pageFill(ColorScheme::Dark),
                 paletteFor(ColorScheme::Dark).color(QPalette::Window));
        QCOMPARE(colorSchemeOf(paletteFor(ColorScheme::Dark)), ColorScheme::Dark);
        QCOMPARE(colorSchemeOf(paletteFor(ColorScheme::Light)), ColorScheme::Light);
    }

    void palettesKeepTextReadable_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::newRow("light") << ColorScheme::Light;
        QTest::newRow("dark") << ColorScheme::Dark;
    }

    void palettesKeepTextReadable() {
        QFETCH(ColorScheme, scheme);
        const QPalette palette = paletteFor(scheme);
        // The first pair spells out its type so that the braced pairs after it can convert to it.
        for (const auto& [text, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                               {QPalette::Text, QPalette::Base},
                                               {QPalette::ButtonText, QPalette::Button}}) {
            // Lightness runs from 0 to 255, and the absolute difference serves dark text on light
            // as well as light on dark. White text, at 255, needs a background of 104 or darker to
            // pass.
            const int contrast =
                std::abs(palette.color(text).lightness() - palette.color(background).lightness());
            QVERIFY2(contrast > 150, qPrintable(QString::number(contrast)));
        }
        // The selection keeps the accent's hue.
        QVERIFY(std::abs(palette.color(QPalette::Highlight).hslHue() - accentColor().hslHue()) <=
                2);
    }

    // Every text the palette colours, against each surface it is drawn on.
    void textRolesReachReadableContrast_data() {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        // One row is added per text and surface pair, 21 for each scheme and 42 in all. A new
        // surface in a case's list becomes a row without further changes.
        for (const ColorScheme scheme : {ColorScheme::Light, ColorScheme::Dark}) {
            const QPalette palette = paletteFor(scheme);
            const QString schemeName = scheme == ColorScheme::Dark ? u"dark"_qs : u"light"_qs;
            // Takes the role first so that the group can default to Active; the disabled cases
            // name theirs.
            const auto color = [&palette](QPalette::ColorRole role,
                                          QPalette::ColorGroup group = QPalette::Active) {
                return palette.color(group, role);
            };
            const QColor window = color(QPalette::Window);
            const QColor base = color(QPalette::Base);
            const QColor alternate = color(QPalette::AlternateBase);
            const struct {
                const char* name;
                QColor text;
                QList<QColor> backgrounds;
            } cases[] = {
                {"window text", color(QPalette::WindowText), {window, base}},
                {"text", color(QPalette::Text), {base, alternate}},
                {"button text", color(QPalette::ButtonText), {color(QPalette::Button)}},
                {"tooltip text", color(QPalette::ToolTipText), {color(QPalette::ToolTipBase)}},
                {"placeholder", color(QPalette::PlaceholderText), {base, window, alternate}},
                {"disabled window text",
                 color(QPalette::WindowText, QPalette::Disabled),
                 {window, base}},
                {"disabled text", color(QPalette::Text, QPalette::Disabled), {base, alternate}},
                {"disabled button text",
                 color(QPalette::ButtonText, QPalette::Disabled),
                 {color(QPalette::Button)}},
                {"link", color(QPalette::Link), {base, window}},
                {"selected text", color(QPalette::HighlightedText), {color(QPalette::Highlight)}},
                {"secondary text", secondaryForeground(palette), {window, base, alternate}},
                {"secondary text on a page", secondaryForeground(palette), {pageFill(scheme)}},
            };
            // The number in a row's name is the index into that case's backgrounds: "dark, text on
            // surface 1" is the alternate base.
            for (const auto& entry : cases)
                for (qsizetype i = 0; i < entry.backgrounds.size(); ++i)
                    QTest::addRow("%s, %s on surface %d", qPrintable(schemeName), entry.name,
                                  int(i))
                        << entry.text << entry.backgrounds.at(i);
        }
    }

    void textRolesReachReadableContrast() {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        // Contrast runs from 1:1 for equal colours to 21:1 for black on white; 4.5:1 is the WCAG
        // AA minimum for normal text. Disabled and placeholder text are held to it too. The
        // failure message prints the text colour with its alpha, since a translucent colour looks
        // different over each surface.
        const qreal ratio = test::wcagContrast(text, background);
        QVERIFY2(ratio >= 4.5, qPrintable(u"%1 on %2: %3:1"_qs.arg(text.name(QColor::HexArgb),
                                                                    background.name())
                                              .arg(ratio, 0, 'f', 2)));
    }

    // A colour that fails moves only in lightness, only as far as it must; one that passes stays.
    void readableInkKeepsHueAndMovesLeast_data() {
        QTest::addColumn<QColor>("ink");
        QTest::addColumn<QColor>("background");
        // Grey 146 on white reaches about 3.1:1, so it has to be darkened. The translucent rows
        // check that alpha is taken into account, and the last row passes already.
        QTest::newRow("grey on white") << QColor(146, 146, 146) << QColor(Qt::white);
        QTest::newRow("half black on light grey") << QColor(0, 0, 0, 128) << QColor(236, 236, 236);
        QTest::newRow("half white on dark grey") << QColor(255, 255, 255, 100) << QColor(50, 50, 50);
        QTest::newRow("red on white") << QColor(255, 59, 48) << QColor(Qt::white);
        QTest::newRow("orange on white") << QColor(255, 149, 0) << QColor(Qt::white);
        QTest::newRow("blue on dark grey") << QColor(10, 132, 255) << QColor(50, 50, 50);
        QTest::newRow("passing black on white") << QColor(Qt::black) << QColor(Qt::white);
    }

    void readableInkKeepsHueAndMovesLeast() {
        QFETCH(QColor, ink);
        QFETCH(QColor, background);
        // The ink as it is seen, flattened over the background: black at alpha 128 on grey 236
        // shows as a grey of about 118, roughly 3.9:1. The result is opaque, so it is compared
        // with this colour and not with the raw ink.
        const QColor shown = test::shownOver(ink, background);
        const QColor readable = readableInk(ink, {background});
        QVERIFY(test::wcagContrast(readable, background) >= 4.5);
        QCOMPARE(readable.alpha(), 255);
        // An ink that already passes must come back as it was shown. The test ends here, because
        // the step back below only makes sense for a colour that was moved.
        if (test::wcagContrast(shown, background) >= 4.5) {
            QCOMPARE(readable.rgb(), shown.rgb());
            return;
        }
        // Three degrees allow for rounding to whole colour values. Greys have no hue to keep, so
        // zero saturation passes.
        QVERIFY(std::abs(readable.hslHue() - shown.hslHue()) <= 3 ||
                shown.hslSaturation() == 0);
        // One step of lightness back towards the original no longer passes.
        const QColor hsl = readable.toHsl();
        // Steps against the direction of the move. Red on white was darkened, so the step is 0.01
        // lighter; an ink that was lightened on dark grey is stepped darker. If the stepped colour
        // still passed, the ink had moved further than needed.
        const float back = shown.lightnessF() > hsl.lightnessF() ? 0.01f : -0.01f;
        // A grey reports a hue of -1. It is raised to 0, which changes nothing when the saturation
        // is zero.
        const QColor nearer = QColor::fromHslF(std::max(0.0f, hsl.hslHueF()), hsl.hslSaturationF(),
                                               hsl.lightnessF() + back);
        QVERIFY(test::wcagContrast(nearer, background) < 4.5);
    }

    // The bordered button's title reads on its own fill, enabled or not, in both schemes.
    void borderedButtonTitleIsReadable_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("light") << ColorScheme::Light << true;
        QTest::newRow("light, disabled") << ColorScheme::Light << false;
        QTest::newRow("dark") << ColorScheme::Dark << true;
        QTest::newRow("dark, disabled") << ColorScheme::Dark << false;
    }

    void borderedButtonTitleIsReadable() {
        QFETCH(ColorScheme, scheme);
        QFETCH(bool, enabled);
        QWidget page;
        // The button is a child of the page and takes its palette from there, so the scheme under
        // test applies whatever palette the application has.
        page.setPalette(paletteFor(scheme));
        BorderedButton button(u"Refresh"_qs, &page);
        button.setEnabled(enabled);
        // The fill is flattened over the window colour, which gives the surface the title is
        // really read on even if the fill is translucent.
        const QColor surface =
            test::shownOver(button.fillColor(), paletteFor(scheme).color(QPalette::Window));
        QVERIFY(test::wcagContrast(button.titleColor(), surface) >= 4.5);
        // Disabled, the title still looks fainter than an enabled one.
        if (!enabled) {
            BorderedButton active(u"Refresh"_qs, &page);
            // Both titles are measured against the disabled button's surface, so the comparison
            // depends on the title colours and not on differing fills.
            QVERIFY(test::wcagContrast(button.titleColor(), surface) <
                    test::wcagContrast(active.titleColor(), surface));
        }
    }

    // Symbols that point left or right point the other way right to left; the rest stay.
    void directionBearingSymbolsMirror_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rightToLeft");
        // Where both columns hold the same name, the symbol must not mirror. The chevron is listed
        // both ways round to show that the swap works in either direction.
        QTest::newRow("send arrow") << u"arrow.right"_qs << u"arrow.left"_qs;
        QTest::newRow("forward chevron") << u"chevron.right"_qs << u"chevron.left"_qs;
        QTest::newRow("back chevron") << u"chevron.left"_qs << u"chevron.right"_qs;
        QTest::newRow("outward link") << u"arrow.up.right"_qs << u"arrow.up.left"_qs;
        QTest::newRow("down arrow") << u"arrow.down"_qs << u"arrow.down"_qs;
        QTest::newRow("phone") << u"phone.fill"_qs << u"phone.fill"_qs;
    }

    void directionBearingSymbolsMirror() {
        QFETCH(QString, name);
        QFETCH(QString, rightToLeft);
        // Left to right, the name comes back unchanged, even for a symbol that points left.
        QCOMPARE(directedSymbol(name, Qt::LeftToRight), name);
        QCOMPARE(directedSymbol(name, Qt::RightToLeft), rightToLeft);
        QVERIFY(!symbolResource(rightToLeft).isEmpty());

        // A button of the symbol draws the mirrored glyph right to left.
        SymbolButton button(name, 16);
        // At 24 by 24 the middle of the button lies at x = 12, the axis for the mirroring check.
        button.resize(24, 24);
        button.setColor(Qt::black);
        const QImage english = test::renderAlone(button);
        // The direction changes on an existing button, so the symbol has to follow the layout
        // direction and cannot be settled in the constructor.
        button.setLayoutDirection(Qt::RightToLeft);
        QCOMPARE(button.shownSymbol(), rightToLeft);
        const QImage arabic = test::renderAlone(button);
        // Where the ink lies across the button: mirrored about the middle, or unchanged.
        const auto inkCentre = [](const QImage& image) {
            qreal weighted = 0;
            qreal total = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const int alpha = qAlpha(image.pixel(x, y));
                    // Alpha is the weight, so soft edges count in part, and 0.5 moves to the
                    // pixel's centre: 24 equally inked columns average exactly 12.
                    weighted += alpha * (x + 0.5);
                    total += alpha;
                }
            // A blank image gives -1. The check on "before" catches that for the first image, and
            // for the second -1 is too far off to pass either comparison below.
            return total > 0 ? weighted / total : -1.0;
        };
        const qreal middle = button.width() / 2.0;
        const qreal before = inkCentre(english);
        const qreal after = inkCentre(arabic);
        QVERIFY(before > 0);
        if (name == rightToLeft) {
            QVERIFY(std::abs(after - before) < 0.3);
        } else {
            // A glyph balanced about the middle would look the same mirrored or not, so its ink
            // must lie off centre for the next check to mean anything.
            QVERIFY2(std::abs(before - middle) > 0.2, qPrintable(QString::number(before)));
            // Ink centred at 13 must move to 11: both are 1 from the middle on opposite sides, so
            // the difference is 0. An unmirrored glyph stays at 13 and gives 2.
            QVERIFY2(std::abs((middle - after) - (before - middle)) < 0.3,
                     qPrintable(u"%1 %2"_qs.arg(before).arg(after)));
        }
    }

    void appliesSettingToApplication() {
        Appearance appearance(QStringLiteral("dark"));
        // The spy is attached after the constructor has applied "dark", so the counts below start
        // from the first apply().
        QSignalSpy changes(&appearance, &Appearance::schemeChanged);
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window), pageFill(ColorScheme::Dark));

        appearance.apply(QStringLiteral("light"));
        QCOMPARE(appearance.scheme(), ColorScheme::Light);
        QCOMPARE(colorSchemeOf(QApplication::palette()), ColorScheme::Light);
        QCOMPARE(changes.count(), 1);

        appearance.apply(QStringLiteral("dark"));
        appearance.apply(QStringLiteral("Dark"));
        QCOMPARE(appearance.scheme(), ColorScheme::Light);
        // Two more changes: "dark" switches to dark, then the unrecognised "Dark" falls back to
        // light. Each switch is signalled once.
        QCOMPARE(changes.count(), 3);

        // "system" reads the desktop (light offscreen), not the dark palette last applied.
        appearance.apply(QStringLiteral("dark"));
        appearance.apply(QStringLiteral("system"));
        QCOMPARE(appearance.scheme(), ColorScheme::Light);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 paletteFor(ColorScheme::Light).color(QPalette::Window));
    }

    void everyScreenSymbolIsBundled_data() {
        QTest::addColumn<QString>("name");
        // A row for each symbol makes a missing one fail under its own name while the others still
        // run.
        for (const QString& name : screenSymbols)
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyScreenSymbolIsBundled() {
        QFETCH(QString, name);
        QVERIFY(!symbolResource(name).isEmpty());
        const QColor color(10, 132, 255);
        const QImage image = symbolImage(name, QSize(48, 48), color);
        QCOMPARE(image.size(), QSize(48, 48));
        // The glyph covers a fair part of its box, all of it in the colour asked for.
        int covered = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared, since the colour of a partly transparent
                // edge pixel can be off through rounding.
                if (pixel.alpha() == 255) {
                    ++covered;
                    QCOMPARE(pixel.rgb(), color.rgb());
                }
            }
        }
        // The image has 2304 pixels, so the bar is about two percent: low enough for thin
        // outlines, high enough to catch an empty or tiny drawing.
        QVERIFY2(covered > 48, qPrintable(QString::number(covered)));
    }

    void unknownSymbolsDrawNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("no.such.symbol");
        // "doc" is a bundled symbol, so this row and the next show that a path or file name
        // leading to it is not accepted in place of the plain name.
        QTest::newRow("path") << QStringLiteral("../icons/doc");
        QTest::newRow("file name") << QStringLiteral("doc.svg");
    }

    void unknownSymbolsDrawNothing() {
        QFETCH(QString, name);
        QVERIFY(symbolResource(name).isEmpty());
        // The result is a null image, not a transparent one of the requested size, so callers can
        // tell that nothing was found.
        QVERIFY(symbolImage(name, QSize(16, 16), Qt::black).isNull());
    }

    void symbolSheetScreenshot() {
        auto* sheet = new QWidget;
        auto* grid = new QGridLayout(sheet);
        grid->setSpacing(14);
        for (qsizetype index = 0; index < screenSymbols.size(); ++index) {
            auto* view = new SymbolView(screenSymbols[index], 28);
            view->setColor(systemBlue(ColorScheme::Light));
            // Nine symbols to a row: index 10 lands in row 1, column 1, and the 38 symbols fill
            // five rows. Adding a view to the grid also makes the sheet its parent, which is why
            // it is created without one.
            grid->addWidget(view, int(index / 9), int(index % 9));
        }
        test::Backdrop page(sheet, QSize(420, 220));
        page.show();
        QVERIFY(test::saveScreenshots(page, QStringLiteral("symbols")));
    }
};

// Widgets and QApplication::palette() need a full QApplication, so the variant for tests without a
// user interface would not do here.
QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
