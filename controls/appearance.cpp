/*
 * Builds the application's light and dark palettes from fixed colours and keeps their text
 * readable by measuring contrast. A setting and, where needed, the desktop's scheme choose between
 * the two; paletteFor() fills in the roles and passes faint or accent colours through
 * readableInk(), which shifts lightness until the contrast suffices. The foreground helpers apply
 * the same correction to colours derived from a finished palette. Appearance installs the result
 * on the application and queues a refresh when the desktop theme changes.
 */
#include "appearance.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace nerio {

namespace {

const QColor lightWindow(236, 236, 236);
const QColor darkWindow(50, 50, 50);

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

struct SchemeColors {
    QColor window;
    QColor base;
    QColor alternateBase;
    QColor button;
    QColor text;
    QColor disabledText;
    QColor placeholder;
    QColor toolTip;
};

SchemeColors schemeColors(ColorScheme scheme) {
    if (scheme == ColorScheme::Dark)
        return {darkWindow,
                QColor(30, 30, 30),
                QColor(40, 40, 40),
                QColor(72, 72, 72),
                QColor(223, 223, 223),
                QColor(255, 255, 255, 64),
                QColor(255, 255, 255, 64),
                QColor(64, 64, 64)};
    return {lightWindow,        Qt::white,           QColor(244, 245, 245), QColor(252, 252, 252),
            QColor(38, 38, 38), QColor(0, 0, 0, 64), QColor(0, 0, 0, 64),   QColor(250, 250, 250)};
}

} // namespace

// Lightness is the HSL one, the mean of the largest and smallest channel. Our own windows fall
// well to either side of the limit: 50/255 is about 0.20 and dark, 236/255 about 0.93 and light.
ColorScheme colorSchemeOf(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5
               ? ColorScheme::Dark
               : ColorScheme::Light;
}

ColorScheme colorSchemeForSetting(const QString& appearance, ColorScheme desktop) {
    if (appearance == u"dark")
        return ColorScheme::Dark;
    if (appearance == u"system")
        return desktop;
    return ColorScheme::Light;
}

QPalette paletteFor(ColorScheme scheme) {
    const SchemeColors colors = schemeColors(scheme);
    // Start from Qt's derivation of the bevel shades, then set every role we rely on.
    QPalette palette(colors.button, colors.window);
    // setColor() without a group writes the active, inactive and disabled colours alike, so a
    // disabled override has to come after the general one for its role, as it does below for the
    // texts and the highlight.
    palette.setColor(QPalette::Window, colors.window);
    palette.setColor(QPalette::Base, colors.base);
    palette.setColor(QPalette::AlternateBase, colors.alternateBase);
    palette.setColor(QPalette::Button, colors.button);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, colors.text);
    // The faint texts keep their tone but are drawn as strong as reading them needs.
    const QColor disabledText = readableInk(
        colors.disabledText, {colors.window, colors.base, colors.alternateBase, colors.button});
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::BrightText, scheme == ColorScheme::Dark ? Qt::black : Qt::white);
    // readableOnPalette() reads the window, base and alternate base back from the palette under
    // construction, so those three must be set by now. In the dark scheme white at alpha 64 shows
    // over the window as a grey of about 101 against 50, a contrast near 2.2, and is therefore
    // lightened.
    palette.setColor(QPalette::PlaceholderText, readableOnPalette(colors.placeholder, palette));
    // Selected text is white on the accent, deepened until the white reads.
    palette.setColor(QPalette::Highlight, readableInk(accentColor(), {Qt::white}));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(accentColor(), 0.4));
    const QColor link = readableOnPalette(accentColor(), palette);
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    palette.setColor(QPalette::ToolTipBase, colors.toolTip);
    palette.setColor(QPalette::ToolTipText, colors.text);
    return palette;
}

QColor pageFill(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? darkWindow : QColor(Qt::white);
}

QColor accentColor() {
    return QColor::fromRgbF(0.03f, 0.47f, 1.0f);
}

QColor systemBlue(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
}

// Undoes the sRGB encoding of each channel before weighting, because the weights hold for linear
// light: an encoded 0.5 counts as about 0.21.
qreal relativeLuminance(const QColor& color) {
    const auto linear = [](qreal channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

// Mixes the encoded channels, not linear light. The result is opaque, since fromRgbF() defaults to
// full alpha.
QColor compositedOver(const QColor& ink, const QColor& background) {
    const QColor top = ink.toRgb();
    const QColor bottom = background.toRgb();
    const qreal alpha = top.alphaF();
    const auto mix = [alpha](qreal upper, qreal lower) {
        return float(upper * alpha + lower * (1 - alpha));
    };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

// Symmetric for opaque colours, as the lighter one goes on top whichever argument it is. Black and
// white give 1.05 / 0.05 = 21, two equal colours give 1.
qreal contrastRatio(const QColor& ink, const QColor& background) {
    const qreal a = relativeLuminance(compositedOver(ink, background));
    const qreal b = relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Flattens the ink over the first background, then walks its lightness in small steps and returns
// the first colour that passes on all backgrounds. The first background alone also decides the
// direction of the walk. With no backgrounds there is nothing to measure, and the ink comes back
// unchanged, alpha included.
QColor readableInk(const QColor& ink, const QList<QColor>& backgrounds, qreal minimum) {
    if (backgrounds.isEmpty())
        return ink;
    const QColor shown = compositedOver(ink, backgrounds.first());
    const auto passes = [&](const QColor& candidate) {
        return std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& background) {
            return contrastRatio(candidate, background) >= minimum;
        });
    };
    if (passes(shown))
        return shown;
    // Text darker than its surface gets darker still, lighter text lighter.
    const bool darken = relativeLuminance(shown) < relativeLuminance(backgrounds.first());
    const QColor hsl = shown.toHsl();
    // Greys report a hue of -1. Their saturation is zero, so hue 0 yields the same grey.
    const float hue = std::max(0.0f, hsl.hslHueF());
    const float saturation = hsl.hslSaturationF();
    // One step is 0.0025 of lightness, finer than an eight-bit level (about 0.0039), so the first
    // match lies close to the threshold. Together the steps span the whole range from 0 to 1,
    // whatever the start.
    constexpr int steps = 400;
    const float start = hsl.lightnessF();
    for (int step = 1; step <= steps; ++step) {
        const float lightness =
            std::clamp(start + (darken ? -1.0f : 1.0f) * float(step) / steps, 0.0f, 1.0f);
        // As it is drawn: eight bits a channel, which may round it back below the minimum.
        const QColor candidate(QColor::fromHslF(hue, saturation, lightness).rgb());
        if (passes(candidate))
            return candidate;
    }
    // No step passed: the end of the scale is the strongest contrast this direction has to offer.
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

QColor readableOnPalette(const QColor& ink, const QPalette& palette) {
    return readableInk(ink, {palette.color(QPalette::Active, QPalette::Window),
                             palette.color(QPalette::Active, QPalette::Base),
                             palette.color(QPalette::Active, QPalette::AlternateBase)});
}

QColor primaryForeground(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondaryForeground(const QPalette& palette) {
    // In the light palette, text of 38 at half strength over the window's 236 shows as about 137,
    // a contrast near 3, so it is darkened from there.
    return readableOnPalette(withAlpha(palette.color(QPalette::WindowText), 0.5), palette);
}

QColor secondaryOn(const QPalette& palette, const QList<QColor>& fills) {
    // Starts from a colour that is already opaque and readable on the palette's surfaces; a fill
    // on which it passes as well leaves it as it is.
    return readableInk(secondaryForeground(palette), fills);
}

Appearance::Appearance(const QString& setting, QObject* parent)
    : QObject(parent)
    , m_setting(setting) {
    // On the application object the filter sees events for its widgets and windows, so no window
    // needs to register itself.
    qApp->installEventFilter(this);
    refresh();
}

Appearance::~Appearance() {
    qApp->removeEventFilter(this);
}

void Appearance::apply(const QString& setting) {
    m_setting = setting;
    refresh();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
    // The desktop announces a new theme to every window; one refresh after the last suffices.
    if (event->type() == QEvent::ThemeChange && m_setting == u"system" && !m_refreshQueued) {
        // Set until the timer fires, so a burst of theme events leads to a single refresh. With
        // `this` as its context the timer is dropped if the object is destroyed first. The setting
        // is tested again on firing because apply() may have changed it in between.
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            if (m_setting == u"system")
                refresh();
        });
    }
    return QObject::eventFilter(watched, event);
}

// Reads the desktop first, since that replaces the application palette, and installs ours
// afterwards. The signal comes last, so its receivers find the new palette and scheme() in place.
// It is sent only on a change from the stored scheme, which starts as light; the constructor's
// refresh runs before anyone can connect, so read scheme() once after creating the object.
void Appearance::refresh() {
    const ColorScheme desktop = m_setting == u"system" ? desktopColorScheme() : ColorScheme::Light;
    const ColorScheme scheme = colorSchemeForSetting(m_setting, desktop);
    QApplication::setPalette(paletteFor(scheme));
    if (scheme != m_scheme) {
        m_scheme = scheme;
        emit schemeChanged(scheme);
    }
}

// Leaves the platform's palette installed on the application; the caller has to set its own
// afterwards.
ColorScheme Appearance::desktopColorScheme() {
    // A palette with no role of its own resolves entirely to the platform theme's palette.
    QPalette platform(Qt::black);
    // Clears the marks of explicitly set roles, so the black given above counts for nothing.
    platform.setResolveMask(0);
    QApplication::setPalette(platform);
    return colorSchemeOf(QApplication::palette());
}

} // namespace nerio
