/*
 * Answers permission requests from a stored flag and lists the notifications posted; while answers
 * are held, requests suspend until answerPermission() emits permissionAnswered, whose argument
 * becomes their result.
 */
#include "fake_notifier.h"

#include <QCoroSignal>

namespace nerio {

QCoro::Task<bool> FakeNotifier::requestPermission() {
    ++m_permissionRequests;
    if (!m_holding)
        co_return m_granted;
    co_return co_await qCoro(this, &FakeNotifier::permissionAnswered);
}

void FakeNotifier::post(Kind kind, const QString& title, const QString& body) {
    m_posted.append({kind, title, body});
}

void FakeNotifier::setPermission(bool granted) {
    m_granted = granted;
}

void FakeNotifier::holdPermission() {
    m_holding = true;
}

void FakeNotifier::answerPermission(bool granted) {
    // Cleared before the signal, so a request made from one of its slots is answered at once.
    m_holding = false;
    m_granted = granted;
    emit permissionAnswered(granted);
}

} // namespace nerio
