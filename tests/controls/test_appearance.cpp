#include "controls/appearance.h"
#include "controls/symbol_view.h"
#include "controls/symbols.h"
#include "tests/support/screenshots.h"

#include <QApplication>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>

using namespace nerio;

Q_DECLARE_METATYPE(nerio::ColorScheme)

namespace {

// Every symbol name the screens ask for.
const QStringList screenSymbols = {
    QStringLiteral("archivebox"),
    QStringLiteral("arrow.down"),
    QStringLiteral("arrow.down.circle.fill"),
    QStringLiteral("arrow.down.doc"),
    QStringLiteral("arrow.right"),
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
        QTest::newRow("system on a light desktop")
            << QStringLiteral("system") << ColorScheme::Light << ColorScheme::Light;
        QTest::newRow("system on a dark desktop")
            << QStringLiteral("system") << ColorScheme::Dark << ColorScheme::Dark;
        QTest::newRow("dark on a light desktop")
            << QStringLiteral("dark") << ColorScheme::Light << ColorScheme::Dark;
        QTest::newRow("light on a dark desktop")
            << QStringLiteral("light") << ColorScheme::Dark << ColorScheme::Light;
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
        for (const auto& [text, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                               {QPalette::Text, QPalette::Base},
                                               {QPalette::ButtonText, QPalette::Button}}) {
            const int contrast =
                std::abs(palette.color(text).lightness() - palette.color(background).lightness());
            QVERIFY2(contrast > 150, qPrintable(QString::number(contrast)));
        }
        QCOMPARE(palette.color(QPalette::Highlight), accentColor());
    }

    void appliesSettingToApplication() {
        Appearance appearance(QStringLiteral("dark"));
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
                if (pixel.alpha() == 255) {
                    ++covered;
                    QCOMPARE(pixel.rgb(), color.rgb());
                }
            }
        }
        QVERIFY2(covered > 48, qPrintable(QString::number(covered)));
    }

    void unknownSymbolsDrawNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("no.such.symbol");
        QTest::newRow("path") << QStringLiteral("../icons/doc");
        QTest::newRow("file name") << QStringLiteral("doc.svg");
    }

    void unknownSymbolsDrawNothing() {
        QFETCH(QString, name);
        QVERIFY(symbolResource(name).isEmpty());
        QVERIFY(symbolImage(name, QSize(16, 16), Qt::black).isNull());
    }

    void symbolSheetScreenshot() {
        auto* sheet = new QWidget;
        auto* grid = new QGridLayout(sheet);
        grid->setSpacing(14);
        for (qsizetype index = 0; index < screenSymbols.size(); ++index) {
            auto* view = new SymbolView(screenSymbols[index], 28);
            view->setColor(systemBlue(ColorScheme::Light));
            grid->addWidget(view, int(index / 9), int(index % 9));
        }
        test::Backdrop page(sheet, QSize(420, 220));
        page.show();
        QVERIFY(test::saveScreenshots(page, QStringLiteral("symbols")));
    }
};

QTEST_MAIN(TestAppearance)
#include "test_appearance.moc"
