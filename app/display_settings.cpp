/*
 * Carries the appearance and language settings into application-wide state. The constructor
 * applies both once and then follows the settings' change signals; the language path also
 * remembers the last value applied, to tell a real switch from the first call or a repeat.
 */
#include "display_settings.h"

#include "controls/appearance.h"
#include "services/app_settings.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QWidget>

namespace nerio {

DisplaySettings::DisplaySettings(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_appearance(std::make_unique<Appearance>(settings.appearance())) {
    connect(&m_settings, &AppSettings::appearanceChanged, this,
            [this](const QString& appearance) { m_appearance->apply(appearance); });
    connect(&m_settings, &AppSettings::languageChanged, this, &DisplaySettings::applyLanguage);
    applyLanguage(m_settings.language());
}

DisplaySettings::~DisplaySettings() = default;

Qt::LayoutDirection DisplaySettings::layoutDirection(const QString& language) {
    return language == u"ar" ? Qt::RightToLeft : Qt::LeftToRight;
}

void DisplaySettings::applyLanguage(const QString& language) {
    // Compared before m_language is overwritten. It is null until the first call, so the starting
    // language sends no event.
    const bool changed = !m_language.isNull() && language != m_language;
    m_language = language;
    // Locale and direction come before the events, so that LanguageChange handlers already see the
    // new ones.
    QLocale::setDefault(QLocale(language));
    QApplication::setLayoutDirection(layoutDirection(language));
    if (!changed)
        return;
    // Every widget looks its texts up again; QWidget passes the event on to its children.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        QEvent event(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &event);
    }
}

} // namespace nerio
