/*
 * Provides what the side panels share: a page that paints its own background, a stack that swaps a
 * list for a text, label helpers and a restartable delay. The page and the stack let the base
 * class handle a palette change first and then pick their colours again.
 */
#include "panel_page.h"

#include "controls/appearance.h"

#include <QEvent>
#include <QLabel>
#include <QAbstractScrollArea>
#include <QPainter>
#include <QStackedLayout>

namespace nerio {

PanelPage::PanelPage(QWidget* parent)
    : QWidget(parent) {}

void PanelPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

void PanelPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

ListOrEmptyText::ListOrEmptyText(QAbstractScrollArea* list, QLabel* empty, QWidget* parent)
    : QWidget(parent)
    , m_list(list)
    , m_empty(empty)
    , m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The first widget added becomes the current one, so the empty text shows until showList(true)
    // is called.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    applyColors();
}

void ListOrEmptyText::showList(bool hasRows) {
    m_stack->setCurrentWidget(hasRows ? static_cast<QWidget*>(m_list) : m_empty);
}

bool ListOrEmptyText::showsList() const {
    return m_stack->currentWidget() == m_list;
}

void ListOrEmptyText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void ListOrEmptyText::applyColors() {
    setTextColor(m_empty, secondaryForeground(palette()));
    // A scroll area draws its content on the viewport, so updating the list widget itself would
    // not repaint the rows.
    m_list->viewport()->update();
}

QLabel* panelLabel(QWidget* parent, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

Debounce::Debounce(Clock& clock, std::chrono::milliseconds delay)
    : m_clock(clock)
    , m_delay(delay) {}

void Debounce::start(std::function<void()> action) {
    // Storing the new timer destroys the one still waiting. With a delay of 300 ms, starts at 0
    // and 200 ms run one action, at 500 ms.
    m_timer = m_clock.startTimer(m_delay, [this, action = std::move(action)] {
        // The timer goes before the action runs: the action may start the next wait.
        const std::function<void()> run = action;
        // Destroying the timer may destroy this closure and its captured action too, so only the
        // local copy `run` is used afterwards.
        m_timer.reset();
        run();
    });
}

void Debounce::cancel() {
    m_timer.reset();
}

} // namespace nerio
