#pragma once

#include "calls/call_room_rules.h"

#include "platform/clock.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>

class QLabel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace nerio {

class API;
class CallRoomWebPage;
class CallWindowFrame;

// One call, in a window of its own that shows the server's call-room page. The window hands
// the page the session as a cookie, starts an outgoing call when the page asks, and ends the
// call on the server through its own client when it closes, however it closes: the close
// button, the page's "closed" message, the page closing itself or leaving the call room, or
// sign-out. A close first tells the server and the page, then takes the window away half a
// second later.
//
// It never touches the store. Its owner (CallWindowList) keeps it until finished() is emitted:
// the window has closed and no request of it is still running.
class CallWindow final : public QObject {
    Q_OBJECT

public:
    struct Call {
        QString token;
        qint64 conversation = 0;
        QString kind;
        QString peerName;
        QString peerAvatar;
        qint64 callID = 0; // 0 for an outgoing call
    };

    // How long the window waits for its session cookie to be in place and the page to answer
    // (as long as the page request itself may take) before it tells the person that the call
    // cannot be shown.
    static constexpr std::chrono::milliseconds pageTimeout{60'000};

    // Opens the window and starts loading the page. `language` goes to the page as it is;
    // `clock` times the wait for the page.
    CallWindow(const QUrl& serverBase, const QString& language, const Call& call,
               Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~CallWindow() override;

    qint64 conversationID() const { return m_state.conversationID; }
    qint64 callID() const { return m_state.callID; }
    const QString& callKind() const { return m_callKind; }
    bool isClosing() const { return m_state.closeRequested; }
    bool isClosed() const { return m_state.closed; }
    // A start or end request of this window is still running.
    bool hasRequestRunning() const { return m_requestsRunning > 0; }
    // The window cannot carry a call any more: its start request failed, or its page never
    // came. It stays open, telling the person so, until it is closed.
    bool hasFailed() const { return m_failed; }
    // The text the window shows in place of a page that never came; empty while it has none.
    QString failureText() const;

    // The window and its web view; the view is gone once the window has closed.
    QWidget* window() const;
    QWebEngineView* view() const { return m_view; }
    // The page address the window asked for, without the cookie.
    QUrl pageAddress() const { return m_address; }

    // Brings the window to the front.
    void raise();
    // The close button's action: ends the call on the server when its id is known, tells the
    // page, and closes the window half a second later. Only the first request counts.
    void requestClose();

    // A script message of the page, as the handler named CallRoomRules::handlerName receives
    // it from the page shown now.
    void receive(const QJsonValue& body);

signals:
    // A start or end request started or ended.
    void requestsChanged();
    // The window has closed and nothing of it is running any more.
    void finished();

private:
    void buildView(const QString& peerName);
    void loadPage();
    void pageDidNotCome();
    void windowWillClose();
    void releaseView();
    void startCall();
    void endCallOnServer();
    QCoro::Task<> sendStart();
    void applyTexts();
    QCoro::Task<> sendEnd(qint64 callID);
    void requestStarted();
    void requestEnded();
    void finishWhenIdle();
    void runScript(const QString& script);
    bool decideCapture(const QUrl& origin, int feature);

    CallRoomRules m_rules;
    CallState m_state;
    QString m_callKind;
    QUrl m_address;
    API* m_api = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    std::unique_ptr<CallWindowFrame> m_frame;
    QWebEngineView* m_view = nullptr;  // in the frame until the window has closed
    CallRoomWebPage* m_page = nullptr; // the view's, gone with it
    QLabel* m_notice = nullptr;        // in the frame, shown when the page never came
    // What the channel publishes to the page. The page can reach every public slot of it,
    // deleteLater() included, so it is only ever used through this guard.
    QPointer<QObject> m_proxy;
    std::unique_ptr<Clock::Timer> m_pageWait; // until the page has answered
    bool m_loadRequested = false;
    bool m_failed = false;
    int m_requestsRunning = 0;
    bool m_finished = false;
};

} // namespace nerio
