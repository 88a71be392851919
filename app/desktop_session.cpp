/*
 * Turns a Quit event for the application into MessengerApp::quit() and swallows the event, for as
 * long as this object lives.
 */
#include "desktop_session.h"

#include "messenger_app.h"

#include <QCoreApplication>
#include <QEvent>

namespace nerio {

DesktopSession::DesktopSession(QCoreApplication& application, MessengerApp& messenger)
    : m_application(application)
    , m_messenger(messenger) {
    m_application.installEventFilter(this);
}

DesktopSession::~DesktopSession() {
    m_application.removeEventFilter(this);
}

bool DesktopSession::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees other objects' events too, so the receiver is
    // checked as well as the type.
    if (watched != &m_application || event->type() != QEvent::Quit || m_messenger.isQuitting())
        return false;
    m_messenger.quit();
    return true;
}

} // namespace nerio
