/*
 * Draws a ring of fading spokes whose strongest one moves on by one at every tick of a 100 ms
 * timer. The timer runs only between the show and hide events, so a hidden spinner causes no
 * wakeups; m_step survives hiding, and the turn resumes where it stopped.
 */
#include "spinner.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace nerio {

Spinner::Spinner(int side, QWidget* parent)
    : QWidget(parent)
    , m_side(side)
    , m_color(palette().color(QPalette::WindowText)) {
    setFixedSize(side, side);
    // Clicks go through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    m_timer.start(100, this);
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_step = (m_step + 1) % spokes;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = m_side / 2.0;
    QPen pen;
    pen.setWidthF(std::max(1.5, m_side / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        QColor color = m_color;
        // The spoke at the current step is the strongest; the ones behind it fade out.
        const int age = (m_step - i + spokes) % spokes;
        // Alpha falls from 1.0 at age 0 towards 0.2. Adding spokes before the modulo keeps the age
        // from going negative.
        color.setAlphaF(float(1.0 - 0.8 * age / spokes));
        pen.setColor(color);
        painter.setPen(pen);
        const qreal angle = 2 * M_PI * i / spokes;
        // Spoke 0 points up and the rest follow clockwise, since y grows downwards.
        const QPointF direction(std::sin(angle), -std::cos(angle));
        // Stopping half a pen width short keeps the round cap inside the widget: side 18 gives a
        // pen of 2 and a line from 4.05 to 8.
        painter.drawLine(direction * radius * 0.45, direction * (radius - pen.widthF() / 2));
    }
}

} // namespace nerio
