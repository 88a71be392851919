#pragma once

#include <QColor>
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

// Text and glyph colours of a palette: the primary one is its window text, the secondary one
// the same at half strength.
QColor primaryForeground(const QPalette& palette);
QColor secondaryForeground(const QPalette& palette);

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
