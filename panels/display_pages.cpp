/*
 * Keeps two pickers in step with one stored setting each. A choice by the user is written to
 * AppSettings at once, and the setting's change signal runs follow(), which moves the picker, so a
 * change made elsewhere shows up too. The words are handled apart from that in applyTexts(), at
 * construction and again on a language change event.
 */
#include "display_pages.h"

#include "panel_style.h"

#include "controls/segmented_control.h"
#include "services/app_settings.h"
#include "services/localization.h"

#include <QComboBox>
#include <QEvent>
#include <QVBoxLayout>

namespace nerio {

// The position in this list ties a segment to its stored value: index 2 is "dark". applyTexts()
// must name the segments in the same order.
const QStringList& AppearancePage::values() {
    static const QStringList list{QStringLiteral("system"), QStringLiteral("light"),
                                  QStringLiteral("dark")};
    return list;
}

AppearancePage::AppearancePage(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_picker(new SegmentedControl(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_picker);
    applyTexts();
    follow();
    // follow() yields index -1 for an unknown stored value; the range test keeps -1 from being
    // looked up or written.
    connect(m_picker, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < values().size())
            m_settings.setAppearance(values()[index]);
    });
    connect(&m_settings, &AppSettings::appearanceChanged, this, &AppearancePage::follow);
}

void AppearancePage::follow() {
    m_picker->setCurrentIndex(int(values().indexOf(m_settings.appearance())));
}

void AppearancePage::applyTexts() {
    m_picker->setSegments({localized(u"System"), localized(u"Light"), localized(u"Dark")});
    m_picker->setAccessibleDescription(localized(u"Appearance"));
}

void AppearancePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

LanguagePage::LanguagePage(AppSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_picker(new QComboBox(this))
    , m_note(new TintedLabel(TextStyle::Body, Tint::Secondary, this)) {
    // Each entry carries its code as data, which follow() and the handler below go by. The names
    // are in their own language, so applyTexts() need not renew them.
    for (const Language& language : TranslationCatalog::languages())
        m_picker->addItem(language.nativeName, language.code);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->addWidget(m_picker, 0, Qt::AlignLeading);
    column->addWidget(m_note);
    applyTexts();
    follow();
    // QComboBox emits activated for a choice by the user, not for setCurrentIndex(), so follow()
    // does not write the setting back.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString code = m_picker->itemData(index).toString();
        if (!code.isEmpty())
            m_settings.setLanguage(code);
    });
    connect(&m_settings, &AppSettings::languageChanged, this, &LanguagePage::follow);
}

void LanguagePage::follow() {
    m_picker->setCurrentIndex(m_picker->findData(m_settings.language()));
}

void LanguagePage::applyTexts() {
    m_picker->setAccessibleName(localized(u"Language"));
    m_note->setText(localized(u"Messages support Unicode in every language. Untranslated "
                              u"interface text falls back to English."));
}

void LanguagePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

} // namespace nerio
