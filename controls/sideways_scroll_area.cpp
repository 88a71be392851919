#include "sideways_scroll_area.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace nerio {

SidewaysScrollArea::SidewaysScrollArea(QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // The controls of the row take the focus, not the strip around them.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
}

void SidewaysScrollArea::setRow(QWidget* row) {
    setWidget(row);
    // On the background of what is around the strip (setWidget() fills it).
    row->setAutoFillBackground(false);
    setFixedHeight(row->sizeHint().height());
    row->installEventFilter(this);
    for (QWidget* control : row->findChildren<QWidget*>())
        control->installEventFilter(this);
}

bool SidewaysScrollArea::scrollTowardsEnd(int pixels) {
    QScrollBar* bar = horizontalScrollBar();
    const int before = bar->value();
    bar->setValue(before + pixels);
    return bar->value() != before;
}

void SidewaysScrollArea::bringIntoSight(const QWidget& control) {
    // QScrollArea::ensureWidgetVisible() misses the mark right to left.
    const QRect shown(control.mapTo(viewport(), QPoint(0, 0)), control.size());
    int right = 0; // how far the control has to move to the right
    if (shown.left() < 0)
        right = -shown.left();
    else if (shown.right() >= viewport()->width())
        right = std::max(viewport()->width() - 1 - shown.right(), -shown.left());
    if (right != 0)
        scrollTowardsEnd(isRightToLeft() ? right : -right);
}

void SidewaysScrollArea::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    const bool sideways = std::abs(angle.x()) > std::abs(angle.y());
    // Pixels towards the row's start: the wheel turned up, or sideways to the left.
    int back = 0;
    if (!pixels.isNull()) {
        back = sideways ? pixels.x() : pixels.y();
    } else {
        const int eighths = sideways ? angle.x() : angle.y();
        back = eighths * QApplication::wheelScrollLines() * horizontalScrollBar()->singleStep() /
               QWheelEvent::DefaultDeltasPerStep;
    }
    // Right to left, the row starts at the right: turned sideways, the row follows the wheel.
    if (sideways && isRightToLeft())
        back = -back;
    if (back != 0 && scrollTowardsEnd(-back))
        event->accept();
    else
        event->ignore();
}

bool SidewaysScrollArea::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
        // However it came (Tab, a shortcut, the program), the focus is in sight.
        if (auto* control = qobject_cast<QWidget*>(watched); control && control != widget())
            bringIntoSight(*control);
        break;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressedAt = mouse->globalPosition().toPoint();
            m_pressedValue = horizontalScrollBar()->value();
            m_dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressedAt || !(mouse->buttons() & Qt::LeftButton))
            break;
        const int moved = mouse->globalPosition().toPoint().x() - m_pressedAt->x();
        if (!m_dragging && std::abs(moved) < QApplication::startDragDistance())
            break;
        if (!m_dragging) {
            m_dragging = true;
            // The control under the press lets go without acting.
            if (auto* button = qobject_cast<QAbstractButton*>(watched))
                button->setDown(false);
        }
        // The row follows the pointer.
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(m_pressedValue + (isRightToLeft() ? moved : -moved));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (static_cast<const QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        const bool dragged = m_dragging;
        m_pressedAt.reset();
        m_dragging = false;
        // A drag is no click.
        return dragged;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace nerio
