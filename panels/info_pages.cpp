/*
 * Builds two pages of fixed explanatory text, one with a link that asks for the connected devices
 * through a signal. Widgets and layouts are made once in the constructors; the words go in through
 * applyTexts(), at the end of construction and again when the language changes. SymbolLabel leaves
 * its text to the page that holds it but looks after its symbol's colour itself.
 */
#include "info_pages.h"

#include "panel_style.h"

#include "controls/symbol_view.h"
#include "services/localization.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace nerio {

namespace {

// The layout installs itself on `page`, which then owns it, so call this once per page.
QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    return column;
}

} // namespace

SymbolLabel::SymbolLabel(const QString& symbol, QWidget* parent)
    : QWidget(parent)
    , m_label(new TintedLabel(TextStyle::Body, Tint::Primary, this)) {
    auto* glyph = new SymbolView(symbol, 15, this);
    glyph->setColor(primaryForeground(palette()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Top alignment keeps the symbol beside the first line when the text takes several.
    row->addWidget(glyph, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
}

void SymbolLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The glyph has no member of its own; findChild() finds it as the one SymbolView the
        // constructor made. A second one would need telling apart here.
        if (auto* glyph = findChild<SymbolView*>())
            glyph->setColor(primaryForeground(palette()));
    }
    QWidget::changeEvent(event);
}

NotificationsPage::NotificationsPage(QWidget* parent)
    : QWidget(parent)
    , m_running(new SymbolLabel(QStringLiteral("bell"), this))
    , m_afterQuitting(new TintedLabel(TextStyle::Body, Tint::Secondary, this)) {
    QVBoxLayout* column = pageColumn(this);
    column->addWidget(m_running);
    column->addWidget(m_afterQuitting);
    applyTexts();
}

void NotificationsPage::applyTexts() {
    m_running->label()->setText(localized(u"Notifications are available while this app is running."));
    m_afterQuitting->setText(localized(
        u"After quitting, incoming messages and calls may not be shown until you reopen the app."));
}

void NotificationsPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

PrivacyPage::PrivacyPage(QWidget* parent)
    : QWidget(parent)
    , m_keys(new SymbolLabel(QStringLiteral("key.fill"), this))
    , m_history(new SymbolLabel(QStringLiteral("lock.shield"), this))
    , m_olderMessages(new TintedLabel(TextStyle::Body, Tint::Secondary, this)) {
    auto* link = new RowButton(this);
    m_devicesLink = link;
    m_devicesLinkLabel = new TintedLabel(TextStyle::Body, Tint::Blue, link);
    m_devicesLinkLabel->setAlignment(Qt::AlignCenter);
    // The label lies over the button, so mouse events have to pass through it to reach the button.
    m_devicesLinkLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* linkRow = new QHBoxLayout(link);
    linkRow->setContentsMargins(0, 10, 0, 10);
    linkRow->addWidget(m_devicesLinkLabel);
    link->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(link, &QAbstractButton::clicked, this, &PrivacyPage::devicesRequested);

    QVBoxLayout* column = pageColumn(this);
    column->addWidget(m_keys);
    column->addWidget(m_history);
    column->addWidget(m_olderMessages);
    column->addWidget(link);
    applyTexts();
}

// Touches every label, the link's included, which is created in the constructor's body, so it may
// run only once all of them exist.
void PrivacyPage::applyTexts() {
    m_keys->label()->setText(localized(u"Device keys and session tokens stay on this computer."));
    m_history->label()->setText(localized(u"Local message history is encrypted on this computer."));
    m_olderMessages->setText(localized(
        u"Older messages sent before this device was registered may require your original device."));
    m_devicesLinkLabel->setText(localized(u"Connected devices"));
    // The button is given no text of its own, so its accessible name is taken from the label,
    // after the label has its new words.
    m_devicesLink->setAccessibleName(m_devicesLinkLabel->text());
}

void PrivacyPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

} // namespace nerio
