/*
 * Shows a centred symbol, title and explanation on the page background. The constructor builds the
 * layout once, then fills in words and colours through two helpers that changeEvent runs again
 * when the language or palette changes, so an open panel follows both without being rebuilt.
 */
#include "empty_panel.h"

#include "appearance.h"
#include "services/localization.h"
#include "symbol_view.h"
#include "typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace nerio {

namespace {

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

// The symbol view is given m_symbol because the parameter has already been moved from; this relies
// on m_symbol being declared before m_symbolView.
EmptyPanel::EmptyPanel(QString title, QString detail, QString symbol, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_detail(std::move(detail))
    , m_symbol(std::move(symbol))
    , m_symbolView(new SymbolView(m_symbol, 48, this))
    , m_titleLabel(plainLabel(this))
    , m_detailLabel(plainLabel(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_titleLabel->setFont(styleFont(TextStyle::Title2, QFont::Bold));
    m_detailLabel->setFont(styleFont(TextStyle::Body));
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setMaximumWidth(420);
    m_detailLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(36, 36, 36, 36);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(m_symbolView, 0, Qt::AlignHCenter);
    column->addWidget(m_titleLabel, 0, Qt::AlignHCenter);
    // The detail takes the width offered up to its limit, centred between two stretches that
    // only get what it leaves.
    auto* detailRow = new QHBoxLayout;
    detailRow->addStretch(1);
    // In a pane 1000 wide the margins leave 928: the label stops at 420 and the stretches share
    // the rest.
    detailRow->addWidget(m_detailLabel, 1000);
    detailRow->addStretch(1);
    column->addLayout(detailRow);
    column->addStretch(1);

    applyTexts();
    applyColors();
}

void EmptyPanel::applyTexts() {
    // The members keep the untranslated keys, so each call can look them up afresh in the current
    // language.
    m_titleLabel->setText(localized(m_title));
    m_detailLabel->setText(localized(m_detail));
}

void EmptyPanel::applyColors() {
    QColor symbolColor = systemBlue(colorSchemeOf(palette()));
    symbolColor.setAlphaF(0.7f);
    m_symbolView->setColor(symbolColor);
    // Only the text colour is replaced in a copy of the label's palette. Setting it notifies the
    // label, not this panel, so changeEvent does not loop.
    QPalette detailPalette = m_detailLabel->palette();
    detailPalette.setColor(QPalette::WindowText, secondaryForeground(palette()));
    m_detailLabel->setPalette(detailPalette);
}

void EmptyPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    else if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

void EmptyPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

} // namespace nerio
