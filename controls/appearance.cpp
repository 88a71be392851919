#include "appearance.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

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
    palette.setColor(QPalette::Window, colors.window);
    palette.setColor(QPalette::Base, colors.base);
    palette.setColor(QPalette::AlternateBase, colors.alternateBase);
    palette.setColor(QPalette::Button, colors.button);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, colors.text);
        palette.setColor(QPalette::Disabled, role, colors.disabledText);
    }
    palette.setColor(QPalette::BrightText, scheme == ColorScheme::Dark ? Qt::black : Qt::white);
    palette.setColor(QPalette::PlaceholderText, colors.placeholder);
    palette.setColor(QPalette::Highlight, accentColor());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(accentColor(), 0.4));
    palette.setColor(QPalette::Link, accentColor());
    palette.setColor(QPalette::LinkVisited, accentColor());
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

QColor primaryForeground(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondaryForeground(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.5);
}

Appearance::Appearance(const QString& setting, QObject* parent)
    : QObject(parent)
    , m_setting(setting) {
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
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            if (m_setting == u"system")
                refresh();
        });
    }
    return QObject::eventFilter(watched, event);
}

void Appearance::refresh() {
    const ColorScheme desktop = m_setting == u"system" ? desktopColorScheme() : ColorScheme::Light;
    const ColorScheme scheme = colorSchemeForSetting(m_setting, desktop);
    QApplication::setPalette(paletteFor(scheme));
    if (scheme != m_scheme) {
        m_scheme = scheme;
        emit schemeChanged(scheme);
    }
}

ColorScheme Appearance::desktopColorScheme() {
    // A palette with no role of its own resolves entirely to the platform theme's palette.
    QPalette platform(Qt::black);
    platform.setResolveMask(0);
    QApplication::setPalette(platform);
    return colorSchemeOf(QApplication::palette());
}

} // namespace nerio
