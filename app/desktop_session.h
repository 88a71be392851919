#pragma once

#include <QObject>

class QCoreApplication;
class QEvent;

namespace nerio {

class MessengerApp;

// The desktop session's say in quitting. The session's end (the session manager's last word,
// which reaches the application as a Quit event) quits through MessengerApp::quit(), so the
// open calls end first and the program then exits by itself. A Quit that comes while the
// messenger is already quitting goes on to the application.
// Requests to save data (QGuiApplication::commitDataRequest) also come for checkpoints and for
// log-outs that are cancelled afterwards: they quit nothing.
class DesktopSession final : public QObject {
    Q_OBJECT

public:
    // `application` and `messenger` must outlive this object.
    DesktopSession(QCoreApplication& application, MessengerApp& messenger);
    ~DesktopSession() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoreApplication& m_application;
    MessengerApp& m_messenger;
};

} // namespace nerio
