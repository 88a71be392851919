#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

namespace nerio {

enum class ColorScheme { Light, Dark };

// The scheme a palette shows: dark when its window colour is closer to black than to white.
ColorScheme colorSchemeOf(const QPalette& palette);

// The scheme the "appearance" setting asks for: "dark" is dark, "system" is `desktop`, and
// every other value (the empty text and a capitalised "Dark" included) is light.
ColorScheme colorSchemeForSetting(const QString& appearance, ColorScheme desktop);

// The application's own palette for a scheme.
QPalette paletteFor(ColorScheme scheme);

// The background of full-page panes: the window colour of the dark palette, else pure white.
QColor pageFill(ColorScheme scheme);

// The accent of controls and selections: sRGB (0.03, 0.47, 1.0).
QColor accentColor();

// The system blue of the scheme.
QColor systemBlue(ColorScheme scheme);

// The contrast text needs against its background to stay readable.
inline constexpr qreal readableContrast = 4.5;

// The relative luminance of an sRGB colour (its alpha ignored) and the contrast ratio of two
// colours, as the accessibility guidelines define them. A translucent `ink` is taken as it
// shows over the opaque `background`.
qreal relativeLuminance(const QColor& color);
qreal contrastRatio(const QColor& ink, const QColor& background);

// `ink` as it shows over the opaque `background`.
QColor compositedOver(const QColor& ink, const QColor& background);

// The opaque colour nearest to `ink` (as it shows over the first background) that keeps its hue
// and saturation and reaches `minimum` contrast against every one of `backgrounds`: only its
// lightness moves, away from the backgrounds'. An ink that already passes is returned as shown.
QColor readableInk(const QColor& ink, const QList<QColor>& backgrounds,
                   qreal minimum = readableContrast);

// `ink` made readable on the surfaces text sits on in `palette`: its window, base and
// alternate base colours.
QColor readableOnPalette(const QColor& ink, const QPalette& palette);

// Text and glyph colours of a palette: the primary one is its window text, the secondary one
// the same at half strength, darkened or lightened as far as it takes to stay readable on the
// palette's surfaces.
QColor primaryForeground(const QPalette& palette);
QColor secondaryForeground(const QPalette& palette);
// The secondary colour where it is drawn on `fill` (a bubble, a header, a sheet, a tinted row:
// the colour as it shows there, opaque), moved as far as reading it there needs; on several
// fills, readable on each of them.
QColor secondaryOn(const QPalette& palette, const QList<QColor>& fills);
inline QColor secondaryOn(const QPalette& palette, const QColor& fill) {
    return secondaryOn(palette, QList<QColor>{fill});
}

// Applies the "appearance" setting to the whole application as its palette and tells which
// scheme is in force.
//
// Qt 6.4 cannot report the desktop's colour scheme directly. For "system" the application
// palette is first reset to the platform theme's palette and the scheme read from its window
// colour; the matching palette of our own then takes its place. A theme change of the desktop
// repeats this while the setting is "system".
class Appearance : public QObject {
    Q_OBJECT

public:
    explicit Appearance(const QString& setting = QStringLiteral("system"),
                        QObject* parent = nullptr);
    ~Appearance() override;

    QString setting() const { return m_setting; }
    ColorScheme scheme() const { return m_scheme; }

    // Takes a new value of the "appearance" setting and applies it at once.
    void apply(const QString& setting);

signals:
    void schemeChanged(nerio::ColorScheme scheme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    static ColorScheme desktopColorScheme();

    QString m_setting;
    ColorScheme m_scheme = ColorScheme::Light;
    bool m_refreshQueued = false;
};

} // namespace nerio
