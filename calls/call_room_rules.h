#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <optional>

namespace nerio {

// What a call window knows about its call, as the call-room rules read it.
struct CallState {
    qint64 conversationID = 0;
    qint64 callID = 0;         // 0 while the window has no call id
    bool startingCall = false; // a start request was sent
    bool endingCall = false;   // the end request was sent
    bool closeRequested = false;
    bool closed = false;
};

// What a call window was opened with, as the page address carries it.
struct CallPageRequest {
    QString language;
    qint64 conversation = 0;
    QString kind; // "audio" or "video"
    QString peerName;
    QString peerAvatar;
    qint64 callID = 0;
};

// The rules between a call window and the server's call-room page: the page address, the
// session cookie, which page messages count and what they ask for, where the page may navigate
// and which capture devices it may use. Everything is decided against one server host.
class CallRoomRules {
public:
    static constexpr char pagePath[] = "/web/call-room.php";
    static constexpr char handlerName[] = "nerioCall";
    static constexpr char cookieName[] = "auth_token";

    // `serverBase` is the https address of the messaging server; only its host is used.
    explicit CallRoomRules(const QUrl& serverBase);

    const QString& host() const { return m_host; }
    // https://<host>/, the origin the cookie belongs to and the prefix of the server's own
    // addresses.
    QUrl origin() const;

    // "video" when `kind` is exactly "video", otherwise "audio".
    static QString callKind(const QString& kind);

    // The call-room page for a window. Names and values are percent-encoded, so that "+",
    // "&", "=" and "#" reach the server as themselves.
    QUrl pageAddress(const CallPageRequest& request) const;

    // The session cookie for the page: host-only, Secure, HttpOnly, path "/", no expiry.
    // Nothing when `token` cannot be a cookie value (empty, or with characters a cookie
    // value may not hold).
    std::optional<QNetworkCookie> sessionCookie(const QString& token) const;

    // Whether a script message from that frame counts: the main frame showing the call-room
    // page of the server over https on the default port.
    bool acceptsMessageFrom(bool mainFrame, const QUrl& frameUrl) const;

    enum class Navigation {
        Allow,
        Cancel,
        CancelAndClose, // the page leaves the call room for another page of the server
    };
    Navigation navigation(const QUrl& url, bool mainFrame) const;

    enum class Capture {
        Microphone,
        Camera,
        MicrophoneAndCamera,
        Screen,
        ScreenWithAudio,
        Location,
        Notifications,
        PointerLock,
    };
    // Only microphone and camera, only for the server's own https origin in the main frame,
    // and only while the window is neither closing nor closed.
    bool grants(Capture capture, const QUrl& origin, bool mainFrame, const CallState& state) const;

    // A JSON number with an integral value that a script can hold exactly; nothing for a
    // string of digits, a fraction, an infinity or anything out of that range.
    static std::optional<qint64> integer(const QJsonValue& value);

    // Whether a "start" message asks this window to start its call now.
    static bool startsCall(const QJsonObject& body, const CallState& state);
    // The call id a message other than "start" hands to a window that has none yet.
    static std::optional<qint64> adoptedCallID(const QJsonObject& body, const CallState& state);
    // Whether the message says the call is over.
    static bool closesCall(const QJsonObject& body);

private:
    bool isServerPage(const QUrl& url) const;

    QString m_host;
};

} // namespace nerio
