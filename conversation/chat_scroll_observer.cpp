/*
 * Turns scroll bar movement and viewport resizes into a deferred report of whether the view is
 * near its bottom. attach() hooks both sources and publishes at once. Each publish() measures
 * immediately, then queues a zero timer that delivers only if the two counters still hold the
 * numbers it captured. detach() removes the hooks and outdates whatever is queued.
 */
#include "chat_scroll_observer.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

namespace nerio {

ChatScrollObserver::ChatScrollObserver(Report onChange, QObject* parent)
    : QObject(parent)
    , m_onChange(std::move(onChange)) {}

ChatScrollObserver::~ChatScrollObserver() {
    detach();
}

void ChatScrollObserver::setOnChange(Report onChange) {
    m_onChange = std::move(onChange);
}

void ChatScrollObserver::attach(QAbstractScrollArea* area) {
    // A null area leaves the present one observed; it does not detach.
    if (!area || area == m_area)
        return;
    detach();
    m_area = area;
    m_scrolled = connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this,
                         &ChatScrollObserver::publish);
    m_viewport = area->viewport();
    m_viewport->installEventFilter(this);
    publish();
}

void ChatScrollObserver::detach() {
    // Queued reports carry the old number, so they are dropped even if the same area is attached
    // again before they run.
    ++m_attachment;
    disconnect(m_scrolled);
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    m_viewport = nullptr;
    m_area = nullptr;
}

bool ChatScrollObserver::nearBottom(const QAbstractScrollArea& area) {
    const QScrollBar* bar = area.verticalScrollBar();
    // With a maximum of 1000, value 920 is near (80 left) and 919 is not. Without anything to
    // scroll the difference is 0, which counts as near.
    return bar->maximum() - bar->value() <= nearDistance;
}

bool ChatScrollObserver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == m_viewport)
        publish();
    return QObject::eventFilter(watched, event);
}

void ChatScrollObserver::publish() {
    if (!m_area)
        return;
    const bool near = nearBottom(*m_area);
    const quint64 attachment = m_attachment;
    const quint64 report = ++m_published;
    QTimer::singleShot(0, this, [this, attachment, report, near] {
        // A later change has its own report on the way: this one would tell a stale place.
        if (attachment != m_attachment || report != m_published || !m_area)
            return;
        if (m_onChange)
            m_onChange(near);
    });
}

} // namespace nerio
