#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace nerio {

class AppSettings;
class Appearance;

// Applies the two display settings to everything the application shows, at once and again
// whenever either is written: "appearance" as the palette, "language" as the default locale,
// the layout direction (right to left for exactly "ar") and the texts of every open window,
// which are asked to translate themselves again (QEvent::LanguageChange).
class DisplaySettings : public QObject {
    Q_OBJECT

public:
    // `settings` must outlive this object. Needs a QApplication.
    explicit DisplaySettings(AppSettings& settings, QObject* parent = nullptr);
    ~DisplaySettings() override;

    // Right to left only for the language code "ar" exactly.
    static Qt::LayoutDirection layoutDirection(const QString& language);

    const Appearance& appearance() const { return *m_appearance; }
    QString language() const { return m_language; }

private:
    void applyLanguage(const QString& language);

    AppSettings& m_settings;
    std::unique_ptr<Appearance> m_appearance;
    QString m_language;
};

} // namespace nerio
