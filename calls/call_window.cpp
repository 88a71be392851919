#include "call_window.h"

#include "calls/certificate_trust.h"
#include "controls/screen_fit.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "services/localization.h"
#include "services/visible_text.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <utility>

namespace nerio {

namespace {

constexpr int closeDelayMs = 500;
constexpr QSize windowSize(420, 720);

// Gives the page the message handler it posts to, in the main frame only: a frozen
// window.webkit.messageHandlers.nerioCall whose postMessage() forwards a plain copy of each
// message over the web channel, holding messages back until the channel is ready.
const char shimSource[] = R"JS(
(function () {
    "use strict";
    var bridge = null;
    var waiting = [];
    var handler = Object.freeze({
        postMessage: function (body) {
            var copy;
            try {
                copy = JSON.parse(JSON.stringify(body === undefined ? null : body));
            } catch (error) {
                return;
            }
            if (bridge) {
                bridge.postMessage(copy);
            } else {
                waiting.push(copy);
            }
        }
    });
    Object.defineProperty(window, "webkit", {
        value: Object.freeze({ messageHandlers: Object.freeze({ nerioCall: handler }) }),
        writable: false,
        configurable: false
    });
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.nerioCall;
        waiting.splice(0).forEach(function (body) { bridge.postMessage(body); });
    });
}());
)JS";

QString bridgeScript() {
    QFile channelLibrary(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QByteArray library =
        channelLibrary.open(QIODevice::ReadOnly) ? channelLibrary.readAll() : QByteArray();
    return QString::fromUtf8(library) + QString::fromLatin1(shimSource);
}

std::optional<CallRoomRules::Capture> captureOf(QWebEnginePage::Feature feature) {
    using Capture = CallRoomRules::Capture;
    switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
        return Capture::Microphone;
    case QWebEnginePage::MediaVideoCapture:
        return Capture::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
        return Capture::MicrophoneAndCamera;
    case QWebEnginePage::DesktopVideoCapture:
        return Capture::Screen;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return Capture::ScreenWithAudio;
    case QWebEnginePage::Geolocation:
        return Capture::Location;
    case QWebEnginePage::Notifications:
        return Capture::Notifications;
    case QWebEnginePage::MouseLock:
        return Capture::PointerLock;
    }
    return std::nullopt;
}

} // namespace

// The desktop window. Its close button and close command only ask the controller to close;
// the window goes when the controller closes it directly.
class CallWindowFrame final : public QWidget {
public:
    std::function<void()> onCloseAsked;
    std::function<void()> onClosing;
    std::function<void()> onLanguageChange;

    void closeDirectly() {
        m_direct = true;
        close();
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange && onLanguageChange)
            onLanguageChange();
        QWidget::changeEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        if (!m_direct) {
            event->ignore();
            if (onCloseAsked)
                onCloseAsked();
            return;
        }
        event->accept();
        if (onClosing)
            onClosing();
    }

private:
    bool m_direct = false;
};

// The page as the call window allows it to behave: navigations by the call-room rules, no
// further windows.
class CallRoomWebPage final : public QWebEnginePage {
public:
    CallRoomWebPage(QWebEngineProfile* profile, const CallRoomRules& rules,
                    std::function<void()> leaveCallRoom, QObject* parent)
        : QWebEnginePage(profile, parent)
        , m_rules(rules)
        , m_leaveCallRoom(std::move(leaveCallRoom)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        switch (m_rules.navigation(url, isMainFrame)) {
        case CallRoomRules::Navigation::Allow:
            return true;
        case CallRoomRules::Navigation::Cancel:
            return false;
        case CallRoomRules::Navigation::CancelAndClose:
            QTimer::singleShot(0, this, m_leaveCallRoom);
            return false;
        }
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    CallRoomRules m_rules;
    std::function<void()> m_leaveCallRoom;
};

// Receives the page's script messages for a window it refers to only weakly: a message that
// arrives after the window is gone is dropped.
class CallMessageProxy final : public QObject {
    Q_OBJECT

public:
    CallMessageProxy(CallWindow* owner, QObject* parent)
        : QObject(parent)
        , m_owner(owner) {}

    Q_INVOKABLE void postMessage(const QJsonValue& body) {
        if (m_owner)
            m_owner->receive(body);
    }

private:
    QPointer<CallWindow> m_owner;
};

CallWindow::CallWindow(const QUrl& serverBase, const QString& language, const Call& call,
                       Clock& clock, QObject* parent)
    : QObject(parent)
    , m_rules(serverBase)
    , m_callKind(CallRoomRules::callKind(call.kind)) {
    m_state.callID = call.callID;
    m_state.conversationID = call.conversation;
    m_api = new API(serverBase, Clock::system(), {}, this);
    m_api->setToken(call.token);

    buildView(call.peerName);
    m_address = m_rules.pageAddress(
        {language, call.conversation, m_callKind, call.peerName, call.peerAvatar, call.callID});

    // A window whose cookie is never confirmed, or whose page never answers, says so rather
    // than stay blank.
    m_pageWait = clock.startTimer(pageTimeout, [this] { pageDidNotCome(); });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] { m_pageWait.reset(); });

    // The page is asked for only once its cookie is in place.
    const std::optional<QNetworkCookie> cookie = m_rules.sessionCookie(call.token);
    if (!cookie) {
        loadPage();
    } else {
        QWebEngineCookieStore* cookies = m_profile->cookieStore();
        connect(cookies, &QWebEngineCookieStore::cookieAdded, this,
                [this](const QNetworkCookie& added) {
                    if (added.name() == CallRoomRules::cookieName)
                        loadPage();
                });
        cookies->setCookie(*cookie, m_rules.origin());
    }

    m_frame->show();
    raise();
}

CallWindow::~CallWindow() {
    // The page goes before the profile it belongs to.
    delete std::exchange(m_view, nullptr);
    m_page = nullptr;
    m_frame.reset();
}

void CallWindow::buildView(const QString& peerName) {
    // A profile without a storage name keeps cookies, storage and cache in memory only.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });

    m_frame = std::make_unique<CallWindowFrame>();
    m_frame->onCloseAsked = [this] {
        requestClose();
    };
    m_frame->onClosing = [this] {
        windowWillClose();
    };
    m_frame->onLanguageChange = [this] {
        applyTexts();
    };
    // The name is the caller's own choice: the title bar gets only what it shows.
    const QString title = visibleText(peerName);
    m_frame->setWindowTitle(title.isEmpty() ? QStringLiteral("Nerio") : title);
    // On a short screen the window, frame and all, keeps to the room the desktop leaves, in the
    // middle of it.
    const QRect area = availableScreenArea(nullptr);
    fitToScreen(*m_frame, area, windowSize);
    const QSize framed = m_frame->size().grownBy(windowFrame(*m_frame).margins);
    m_frame->move(area.left() + std::max(0, (area.width() - framed.width()) / 2),
                  area.top() + std::max(0, (area.height() - framed.height()) / 2));

    m_view = new QWebEngineView(m_frame.get());
    m_notice = new QLabel(m_frame.get());
    m_notice->setObjectName(QStringLiteral("callNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setContentsMargins(24, 24, 24, 24);
    m_notice->hide();
    auto* layout = new QVBoxLayout(m_frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    layout->addWidget(m_notice);

    m_page = new CallRoomWebPage(
        m_profile, m_rules,
        [self = QPointer<CallWindow>(this)] {
            if (self)
                self->requestClose();
        },
        m_view);
    m_page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_view->setPage(m_page);

    m_proxy = new CallMessageProxy(this, this);
    auto* channel = new QWebChannel(this);
    channel->registerObject(QString::fromLatin1(CallRoomRules::handlerName), m_proxy);
    m_page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript bridge;
    bridge.setName(QString::fromLatin1(CallRoomRules::handlerName));
    bridge.setSourceCode(bridgeScript());
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    m_page->scripts().insert(bridge);

    connect(m_page, &QWebEnginePage::windowCloseRequested, this,
            [this] { QTimer::singleShot(0, this, &CallWindow::requestClose); });
    connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                if (!m_page)
                    return;
                m_page->setFeaturePermission(origin, feature,
                                             decideCapture(origin, feature)
                                                 ? QWebEnginePage::PermissionGrantedByUser
                                                 : QWebEnginePage::PermissionDeniedByUser);
            });
    connect(m_page, &QWebEnginePage::certificateError, this,
            [this](QWebEngineCertificateError error) {
                // The server's own authority is trusted here as the client's connections trust
                // it; every other certificate fault is refused.
                if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                    error.url().host() == m_rules.host() &&
                    chainIsTrusted(error.certificateChain(), m_rules.host()))
                    error.acceptCertificate();
                else
                    error.rejectCertificate();
            });
}

bool CallWindow::decideCapture(const QUrl& origin, int feature) {
    const std::optional<CallRoomRules::Capture> capture =
        captureOf(static_cast<QWebEnginePage::Feature>(feature));
    // The engine does not say which frame asks; the navigation rules keep every frame on the
    // server's own pages, and the page shown must be the call room.
    const bool mainFrame = m_page && m_rules.acceptsMessageFrom(true, m_page->url()) &&
                           origin.host() == m_page->url().host();
    return capture && m_rules.grants(*capture, origin, mainFrame, m_state);
}

QWidget* CallWindow::window() const {
    return m_frame.get();
}

void CallWindow::raise() {
    m_frame->setWindowState(m_frame->windowState() & ~Qt::WindowMinimized);
    m_frame->raise();
    m_frame->activateWindow();
}

void CallWindow::loadPage() {
    if (m_loadRequested)
        return;
    m_loadRequested = true;
    disconnect(m_profile->cookieStore(), nullptr, this, nullptr);
    if (m_state.closeRequested || !m_page)
        return;
    m_page->load(m_address);
}

void CallWindow::pageDidNotCome() {
    m_pageWait.reset();
    if (m_state.closeRequested || !m_page)
        return;
    m_failed = true;
    m_page->triggerAction(QWebEnginePage::Stop);
    m_view->hide();
    m_notice->show();
    applyTexts();
}

QString CallWindow::failureText() const {
    return m_notice && !m_notice->isHidden() ? m_notice->text() : QString();
}

void CallWindow::applyTexts() {
    if (m_failed)
        m_notice->setText(
            localized(u"The call could not be opened. Close this window and try again."));
}

void CallWindow::receive(const QJsonValue& message) {
    if (m_state.closed || !m_page)
        return;
    // The handler exists in the main frame only (the bridge script does not run in frames).
    if (!m_rules.acceptsMessageFrom(true, m_page->url()) || !message.isObject())
        return;
    const QJsonObject body = message.toObject();

    if (body.value(QStringLiteral("type")).toString() == QLatin1String("start")) {
        if (CallRoomRules::startsCall(body, m_state))
            startCall();
        return;
    }

    if (const std::optional<qint64> adopted = CallRoomRules::adoptedCallID(body, m_state))
        m_state.callID = *adopted;
    if (m_state.closeRequested && m_state.callID > 0 && !m_state.endingCall)
        endCallOnServer();
    if (CallRoomRules::closesCall(body))
        requestClose();
}

void CallWindow::requestClose() {
    if (m_state.closed || m_state.closeRequested)
        return;
    m_state.closeRequested = true;
    m_pageWait.reset();
    if (m_state.callID > 0 && !m_state.endingCall)
        endCallOnServer();
    runScript(QStringLiteral("window.NerioEndCall && window.NerioEndCall()"));
    QTimer::singleShot(closeDelayMs, this, [this] {
        if (!m_state.closed)
            m_frame->closeDirectly();
    });
}

void CallWindow::windowWillClose() {
    if (m_state.closed)
        return;
    m_state.closed = true;
    m_state.closeRequested = true;
    m_pageWait.reset();
    if (m_state.callID > 0 && !m_state.endingCall)
        endCallOnServer();
    if (m_page) {
        m_page->triggerAction(QWebEnginePage::Stop);
        disconnect(m_page, nullptr, this, nullptr);
        if (QWebChannel* channel = m_page->webChannel(); channel && m_proxy)
            channel->deregisterObject(m_proxy);
    }
    QTimer::singleShot(0, this, &CallWindow::releaseView);
}

void CallWindow::releaseView() {
    delete std::exchange(m_view, nullptr);
    m_page = nullptr;
    finishWhenIdle();
}

void CallWindow::runScript(const QString& script) {
    if (m_page)
        m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

void CallWindow::startCall() {
    m_state.startingCall = true;
    sendStart();
}

void CallWindow::endCallOnServer() {
    m_state.endingCall = true;
    sendEnd(m_state.callID);
}

QCoro::Task<> CallWindow::sendStart() {
    const QPointer<CallWindow> self(this);
    requestStarted();
    qint64 id = 0;
    try {
        const Row reply = co_await m_api->request(
            endpoints::callsStart(m_state.conversationID, m_callKind == QLatin1String("video")
                                                              ? endpoints::CallKind::Video
                                                              : endpoints::CallKind::Audio));
        id = reply.integer(u"call_id");
    } catch (...) {
        id = 0;
    }
    if (!self)
        co_return;
    const bool open = !m_state.closeRequested && !m_state.closed;
    if (id > 0 && m_state.callID > 0 && m_state.callID != id) {
        // The page reported its own call meanwhile and the window keeps that one: the call
        // this request placed is ended rather than left ringing.
        sendEnd(id);
    } else if (id > 0) {
        m_state.callID = id;
        if (!open) {
            // The window went while the call was being placed: end it rather than leave it
            // ringing.
            if (!m_state.endingCall)
                endCallOnServer();
        } else {
            runScript(QStringLiteral("window.NerioNativeCallStarted(%1)").arg(id));
        }
    } else {
        // A reply without a usable id is a failed start. A negative id stays, so that it
        // blocks a later adoption.
        if (m_state.callID == 0)
            m_state.callID = id;
        m_failed = m_state.callID <= 0; // unless the page carries a call of its own

        if (open)
            runScript(
                QStringLiteral("window.NerioNativeCallFailed && window.NerioNativeCallFailed()"));
    }
    requestEnded();
}

QCoro::Task<> CallWindow::sendEnd(qint64 callID) {
    const QPointer<CallWindow> self(this);
    requestStarted();
    try {
        co_await m_api->request(endpoints::callsEnd(callID));
    } catch (...) {
        // The call ends for this window whatever the server answers.
    }
    if (self)
        requestEnded();
}

void CallWindow::requestStarted() {
    ++m_requestsRunning;
    emit requestsChanged();
}

void CallWindow::requestEnded() {
    --m_requestsRunning;
    emit requestsChanged();
    finishWhenIdle();
}

void CallWindow::finishWhenIdle() {
    if (m_finished || !m_state.closed || m_view || m_requestsRunning > 0)
        return;
    m_finished = true;
    emit finished();
}

} // namespace nerio

#include "call_window.moc"
