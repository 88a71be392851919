#pragma once

#include "platform/notifier.h"
#include "services/chat_message.h"
#include "services/endpoints.h"
#include "services/history_search.h"
#include "services/message_crypto.h"
#include "services/row.h"
#include "services/tasks.h"
#include "store/chat_message_list.h"
#include "store/outbox.h"
#include "store/outbox_scan.h"
#include "store/store_rendering.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace nerio {

class API;
class AppActivity;
class AppSettings;
class AudioPlayer;
class CallWindows;
class Clock;
class DraftWriter;
class FileDialogs;
class HistoryDocument;
class HistoryDocumentCache;
class HistoryStore;
class Keychain;
class MessageRenderer;
class Vault;
class WakeMonitor;

// What the store stands on. The application hands in the real platform pieces; tests hand
// in fakes. Every referenced object must outlive the store.
struct StoreDependencies {
    Keychain& keychain;
    QString dataFolder; // the user's application data folder (vault and history live below)
    Clock& clock;
    Notifier& notifier;
    AppActivity& activity;
    WakeMonitor& wake;
    CallWindows& callWindows;
    FileDialogs& fileDialogs;
    AudioPlayer& audioPlayer; // plays voice notes; stopped when the session ends
    AppSettings& settings;
    QUrl serverBase = {}; // empty: the server the client was built for
};

// The one state object of the running client. Views read its properties and call its
// operations; everything runs on the GUI thread.
class Store final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<nerio::Row> user READ user NOTIFY userChanged)
    Q_PROPERTY(QList<nerio::Row> conversations READ conversations NOTIFY conversationsChanged)
    Q_PROPERTY(QList<nerio::Row> contacts READ contacts NOTIFY contactsChanged)
    Q_PROPERTY(QList<nerio::Row> calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(QList<nerio::Row> media READ media NOTIFY mediaChanged)
    Q_PROPERTY(QHash<qint64, QString> mediaKeys READ mediaKeys NOTIFY mediaKeysChanged)
    Q_PROPERTY(QList<nerio::Row> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QList<nerio::Row> members READ members NOTIFY membersChanged)
    Q_PROPERTY(nerio::ChatMessageList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(
        std::optional<qint64> selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(std::optional<qint64> focusedMessageID READ focusedMessageID WRITE
                   setFocusedMessageID NOTIFY focusedMessageIDChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool restoring READ restoring NOTIFY restoringChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY hasOlderChanged)
    Q_PROPERTY(QList<nerio::Row> pendingFiles READ pendingFiles WRITE setPendingFiles NOTIFY
                   pendingFilesChanged)
    Q_PROPERTY(QHash<qint64, QImage> previews READ previews NOTIFY previewsChanged)
    Q_PROPERTY(QHash<qint64, QString> previewErrors READ previewErrors NOTIFY previewErrorsChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
    Q_PROPERTY(std::optional<nerio::Row> incomingCall READ incomingCall WRITE setIncomingCall NOTIFY
                   incomingCallChanged)
    Q_PROPERTY(QImage avatarPreview READ avatarPreview NOTIFY avatarPreviewChanged)
    Q_PROPERTY(QString sessionToken READ sessionToken)

public:
    explicit Store(StoreDependencies dependencies, QObject* parent = nullptr);
    ~Store() override;

    // Published model.
    const std::optional<Row>& user() const { return m_user; }
    const QList<Row>& conversations() const { return m_conversations; }
    const QList<Row>& contacts() const { return m_contacts; }
    const QList<Row>& calls() const { return m_calls; }
    const QList<Row>& media() const { return m_media; }
    const QHash<qint64, QString>& mediaKeys() const { return m_mediaKeys; }
    const QList<Row>& devices() const { return m_devices; }
    const QList<Row>& members() const { return m_members; }
    const ChatMessageList& messages() const { return m_messages; }
    std::optional<qint64> selected() const { return m_selected; }
    std::optional<qint64> focusedMessageID() const { return m_focusedMessageID; }
    const std::optional<QString>& error() const { return m_error; }
    bool busy() const { return m_busy; }
    bool restoring() const { return m_restoring; }
    bool sending() const { return m_sending; }
    const QString& section() const { return m_section; }
    const QString& draft() const { return m_draft; }
    bool hasOlder() const { return m_hasOlder; }
    const QList<Row>& pendingFiles() const { return m_pendingFiles; }
    const QHash<qint64, QImage>& previews() const { return m_previews; }
    const QHash<qint64, QString>& previewErrors() const { return m_previewErrors; }
    bool uploading() const { return m_uploading; }
    const std::optional<Row>& incomingCall() const { return m_incomingCall; }
    // A null image while no new profile picture is shown.
    const QImage& avatarPreview() const { return m_avatarPreview; }

    // The bearer token of the signed-in session; "" while signed out.
    QString sessionToken() const;
    // The time source the store was given, for the views' own waits.
    Clock& clock() const { return m_deps.clock; }

    // What the views may write.
    void setSelected(std::optional<qint64> conversation);
    void setFocusedMessageID(std::optional<qint64> message);
    void setError(std::optional<QString> text);
    void setSection(QString section);
    // Both run the draft change hook on every assignment, equal values included.
    void setDraft(QString text);
    void setPendingFiles(QList<Row> files);
    void setIncomingCall(std::optional<Row> call);
    void removePreview(qint64 file);

    // Runs `operation` as a task of its own and returns at once: a cancellation ends it
    // quietly, every other failure goes to the error report. The task never outlives the
    // store.
    using Operation = std::function<QCoro::Task<>()>;
    void perform(Operation operation);

    // Session lifecycle.
    // The launch task: signs in with the stored token, if any. Never fails; failures go to
    // the error report. Ends the start-up state (`restoring`) on every path.
    QCoro::Task<> restore();
    // Signs in, or registers with the device's pending registration key, and activates the
    // session. Never fails: a failure becomes `error` as it is (no sign-out on a 401).
    // Does nothing while `busy`.
    QCoro::Task<> login(QString username, QString password, bool registering, QString displayName);
    // Ends the session locally, then asks the server to revoke it with the old credentials.
    // Throws when the keychain or the revocation fails; the local sign-out stands.
    QCoro::Task<> logout();

    // Calls.
    // Publishes the first ringing call not announced in this session, and announces it.
    QCoro::Task<> refreshIncomingCalls();
    // Opens the call window for the ringing call, named as callerName() names its caller;
    // nothing while signed out.
    void acceptIncoming(const Row& call);
    // The caller of a ringing `call` as the conversation list names them: for a direct
    // conversation the list's own text for it (with the @username where its name reads alike
    // another's), otherwise the caller's name as it shows.
    QString callerName(const Row& call) const;
    // Tells the server; the call sheet closes only when it accepted.
    QCoro::Task<> declineIncoming(Row call);
    // The call history, into `calls`.
    QCoro::Task<> loadCalls();

    // The conversation list: the server's rows with the resolved titles and avatars filled
    // in; a "New message" notification when an unread count rose in the background.
    QCoro::Task<> refreshConversations();

    // Fills in the title and the direct chat's avatar of a conversation row from its
    // members. Never fails: failures go to the error report.
    QCoro::Task<> resolveName(Row conversation);

    // Message sync. Shows the stored history of `conversation` at once, then fetches its
    // members and what is new (or, with `older`, one page before the oldest stored message),
    // merges it into the stored history and publishes `members`, `messages` and `hasOlder`
    // while the conversation stays selected; ends with a read receipt while the user looks
    // at it. One load runs at a time in the whole store: a load asked for meanwhile is
    // dropped, and a load that ends while another conversation is selected starts that
    // one's. Throws request and storage failures.
    QCoro::Task<> loadMessages(qint64 conversation, bool older);

    // Contacts and contact links.
    // Takes a URL the application was asked to open: a contact link becomes the pending
    // contact, opened at once while signed in (failures go to the error report), else at the
    // next activation. Anything else is ignored.
    void openContactLink(const QUrl& link);
    // The username of the last accepted contact link not opened yet; it outlives sessions.
    const std::optional<QString>& pendingContact() const { return m_pendingContact; }
    // Creates a conversation with `ids` and shows it in "Chats". Throws request failures, and
    // a cancellation when the session changed meanwhile.
    QCoro::Task<> createConversation(QList<qint64> ids, QString title, bool group);
    // Opens the direct conversation with the user named `username` (letter case aside);
    // "Contact not found" when there is none or it is the signed-in user.
    QCoro::Task<> openUsernameInChat(QString username);
    // The users the server finds for `text`, into `contacts`, unless the answer to a search
    // started later is there already. Throws request failures.
    QCoro::Task<> searchContacts(QString text);

    // Devices.
    // The account's registered devices, into `devices`. Throws request failures.
    QCoro::Task<> loadDevices();
    // Revokes `device` (a row of `devices`), then loads the list again. Throws request
    // failures; a refused revocation leaves the list as it was.
    QCoro::Task<> revokeDevice(Row device);

    // Profile.
    // Saves the signed-in user's display name, username and bio as given, and publishes the
    // server's account row. Throws request failures; `user` then stays as it was.
    QCoro::Task<> saveProfile(QString name, QString username, QString bio);

    // Composer drafts, sending, the outgoing queue and deletion.
    // Saves the open conversation's draft, then opens `conversation` with its stored draft and
    // starts loading its messages. False, with the failure's text in `error` and nothing
    // changed, when the open draft cannot be saved or the chosen one cannot be read.
    bool choose(qint64 conversation);
    // Sends the trimmed composer text (none with `preserveDraft`) with `attachedFiles` (absent:
    // the pending files) and an optional location to `targetConversation` (absent: the open
    // one). The body is stored in the outgoing queue before it is posted; a text still queued
    // is posted again unchanged. Throws request and storage failures; a session change while
    // it waits ends it with Cancelled.
    QCoro::Task<> send(std::optional<double> latitude = std::nullopt,
                       std::optional<double> longitude = std::nullopt,
                       std::optional<qint64> targetConversation = std::nullopt,
                       std::optional<QList<Row>> attachedFiles = std::nullopt,
                       bool preserveDraft = false);
    // This device's queued sends, one QueueRow each, in no defined order; the files are read
    // on the store's workers. A history file that cannot be read is left out (the replay
    // reports it); throws when the folder cannot be listed. Empty when no session is open, or
    // when it ends meanwhile.
    QCoro::Task<QList<Row>> outgoingQueue();
    // Removes the confirmed entry `queueRow` names and ends once that is on disk. Throws
    // AppError when the queue is busy, the session changed or the entry no longer matches,
    // and the storage failure when the save fails.
    QCoro::Task<> forgetOutgoingConfirmation(Row queueRow);
    // Makes every refused entry pending again and replays the queue at once, or as soon as a
    // replay run of the poll's has ended. Refused ("Queue is busy. Refresh and try again.")
    // while a send or an earlier retry runs.
    QCoro::Task<> retryOutgoingQueue();
    // Deletes a message of the open conversation on the server, then locally.
    QCoro::Task<> deleteMessage(qint64 message);
    // Drafts are written in the background as they change. Blocks until every draft saved so
    // far is on disk or has failed; a failure reaches `error` from the event loop.
    void flushDrafts();
    // Adds `file`, just uploaded for `conversation`, to that conversation's stored draft and,
    // while it is open, to `pendingFiles`. Throws Cancelled while signed out, and the draft's
    // read and save failures (nothing changes then).
    void retainUploadedFile(const Row& file, qint64 conversation);

    // Attachments and previews. These never fail to the caller: attaching and saving put
    // their failures into `error`, previews into `previewErrors`.
    // Asks for a file (a picture with `imagesOnly`) and uploads it, sealed, into the open
    // conversation's draft. Nothing happens with no conversation open, while uploading or
    // sending, or with 8 pending files.
    void attachFile(bool imagesOnly);
    // Starts making the preview of `file` unless it has one or one is being made.
    void ensurePreview(const Row& file);
    // Gives up the preview of `file` being made, when nobody waits for it any more: it ends
    // without a picture or a failure text, and a later ensurePreview() starts it afresh.
    void dropPreview(qint64 file);
    // The preview of `file` (at most 1600 pixels on its longer side, upright): the one made
    // before, or one made from the downloaded and opened attachment (opened and decoded on the
    // store's workers); nothing on failure. Once `cancel` fires, the attachment is no longer
    // opened: nothing, and no failure recorded.
    QCoro::Task<std::optional<QImage>> previewImage(Row file, CancelToken cancel = {});
    // Asks where to save `file`, then writes it there opened, replacing any file atomically.
    void saveAttachment(const Row& file);

    // Voice notes.
    // Sends a finished recording (the bytes of an M4A file) as a voice note of its own.
    using VoiceSender = std::function<QCoro::Task<>(QByteArray recording)>;
    // A sender bound to the open conversation and to this session: run after either changed,
    // it ends with Cancelled. Capturing changes nothing.
    VoiceSender captureVoiceSender();
    // Downloads, opens and plays `file`, ending the voice note playing before.
    void playVoice(const Row& file);

    // Pictures. Each asks for a picture and uploads it as chosen; failures go to `error`.
    void changeAvatar();
    void changeConversationAvatar(qint64 conversation);

    // Shared media: the account's attachments into `media`, then the keys this device's
    // stored history holds for them into `mediaKeys`. Throws request failures.
    QCoro::Task<> loadMedia();

    // History search over this device's stored history, off the GUI thread. Throws the
    // scan's failures, and Cancelled when `cancel` fires or the session changes before the
    // result is handed back.
    QCoro::Task<HistorySearchResults> searchHistory(QString query, CancelToken cancel = {});
    // Opens the conversation of `hit` in "Chats" with its message focused.
    void openSearchResult(const HistorySearchHit& hit);

signals:
    void userChanged();
    void conversationsChanged();
    void contactsChanged();
    void callsChanged();
    void mediaChanged();
    void mediaKeysChanged();
    void devicesChanged();
    void membersChanged();
    void messagesChanged();
    void selectedChanged();
    void focusedMessageIDChanged();
    void errorChanged();
    void busyChanged();
    void restoringChanged();
    void sendingChanged();
    void sectionChanged();
    void draftChanged();
    void hasOlderChanged();
    void pendingFilesChanged();
    void previewsChanged();
    void previewErrorsChanged();
    void uploadingChanged();
    void incomingCallChanged();
    void avatarPreviewChanged();

private:
    // Core.
    QCoro::Task<Row> call(endpoints::Call call);
    void report(const std::exception_ptr& failure);
    void composerChanged();
    // Saves the open conversation's draft: at once (throwing the write's failure), or, with
    // `inBackground`, on the draft writer, its failure going to `error` when none is shown.
    void saveComposer(bool inBackground = false);

    // Session.
    QCoro::Task<> signIn(QString username, QString password, bool registering, QString displayName);
    QCoro::Task<> activate(Row user);
    void clearSession();

    // Loops.
    QCoro::Task<> sendPresence();
    void startPresenceLoop();
    QCoro::Task<> presenceLoop(CancelToken token);
    void startPollLoop();
    QCoro::Task<> pollLoop(CancelToken token);
    QCoro::Task<> wakeRefresh();

    // Conversation list, notifications, names.
    void notify(const QString& body, Notifier::Kind kind);
    void updateAvatar(qint64 conversation, const QList<Row>& people);
    void setConversationTitle(qint64 conversation, const QString& title);

    // Message sync and rendering.
    QCoro::Task<> syncMessages(qint64 conversation, bool older);
    void endMessageLoad(qint64 conversation);
    QCoro::Task<> prepareRendering(qint64 conversation);
    void applyMembers(qint64 conversation, const QList<Row>& people);
    QCoro::Task<> sendReadReceipt(qint64 conversation, qint64 newest);
    bool isSelected(qint64 conversation) const { return m_selected == conversation; }

    // Contacts: opens the pending contact of a link; single-flight.
    QCoro::Task<> openPendingContact();
    // The messages of `rows` (stored rows of `conversation`, ascending by id), decrypted
    // with the session's identity and the senders' keys that `people` registers or that
    // earlier member lists registered (`remembered`, from the conversation's history). Only
    // rows that are new or changed since the last render are decrypted again. `source` names
    // the contents of `rows` when they are a stored document as read (the history cache's
    // version); the same source and keys give the last messages at once. With `since`, only
    // the rows it names as changed since its base are looked at.
    ChatMessageList render(qint64 conversation, const MessageRows& rows, const QList<Row>& people,
                           const RememberedSenderKeys& remembered,
                           std::optional<quint64> source = std::nullopt,
                           std::optional<RenderedMessages::Since> since = std::nullopt);

    // Outgoing queue. Replays this device's pending entries; at most one run per minute.
    QCoro::Task<> replayOutbox();
    // Ends once no replay run is going (at once when none is).
    QCoro::Task<> replayEnded();
    // The entries of `deviceId` in the session's history files, read on the workers, and in
    // the documents written meanwhile or still on their way to disk, as the history cache
    // holds them. Nothing when the session changes while the files are read.
    QCoro::Task<std::optional<QueueScan>> scanOutbox(QString deviceId);
    // The answer for a file dialog: starts `work` with the chosen path as a task of the store's
    // own (`work` shows its own failures); nothing when the dialog was cancelled or the store
    // is gone.
    std::function<void(std::optional<QString> path)>
    whenChosen(std::function<QCoro::Task<>(QString path)> work);
    // Attachments, voice notes and pictures: the work after a dialog answered.
    QCoro::Task<> uploadAttachment(QString path, qint64 conversation, QUuid epoch);
    // Downloads and opens `file` with `key`, then hands the bytes to `use`, while the session
    // is still `epoch`; failures of the session go to `error`.
    QCoro::Task<> useAttachment(Row file, QString key, QUuid epoch,
                                std::function<void(const QByteArray& plain)> use);
    QCoro::Task<> sendVoice(QByteArray recording, qint64 conversation);
    // The player could not play the voice note of this session that it was given.
    void voicePlaybackFailed(const QString& message);
    QCoro::Task<> uploadAvatar(QString path, QUuid epoch);
    QCoro::Task<> uploadConversationAvatar(QString path, qint64 conversation, QUuid epoch);
    // Reads the attachment keys out of every stored conversation into `mediaKeys`.
    void indexMediaKeys();

    // One history document of the session's store, changed and saved (nothing suspends). The
    // change is what every read of the document gives at once; it reaches the disk on the
    // history cache's writer.
    void updateHistory(qint64 conversation, const std::function<bool(HistoryDocument&)>& change);
    // Completes once the version of `conversation`'s history saved last is on disk; throws its
    // write's failure (which then goes to no error report).
    QCoro::Task<> historySaved(qint64 conversation);

    // Published state the store writes itself; each assignment is announced.
    void setUser(std::optional<Row> user);
    void setConversations(QList<Row> rows);
    void setContacts(QList<Row> rows);
    void setCalls(QList<Row> rows);
    void setMedia(QList<Row> rows);
    void setMediaKeys(QHash<qint64, QString> keys);
    void setDevices(QList<Row> rows);
    void setMembers(QList<Row> rows);
    void setMessages(ChatMessageList messages);
    void setBusy(bool value);
    void setRestoring(bool value);
    void setSending(bool value);
    void setHasOlder(bool value);
    void setPreviews(QHash<qint64, QImage> previews);
    void setPreviewErrors(QHash<qint64, QString> errors);
    void setUploading(bool value);
    void setAvatarPreview(QImage image);

    StoreDependencies m_deps;

    // Published model.
    std::optional<Row> m_user;
    QList<Row> m_conversations;
    QList<Row> m_contacts;
    QList<Row> m_calls;
    QList<Row> m_media;
    QHash<qint64, QString> m_mediaKeys;
    QList<Row> m_devices;
    QList<Row> m_members;
    ChatMessageList m_messages;
    std::optional<qint64> m_selected;
    std::optional<qint64> m_focusedMessageID;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_restoring = true;
    bool m_sending = false;
    QString m_section = QStringLiteral("Chats");
    QString m_draft;
    bool m_hasOlder = false;
    QList<Row> m_pendingFiles;
    QHash<qint64, QImage> m_previews;
    QHash<qint64, QString> m_previewErrors;
    bool m_uploading = false;
    std::optional<Row> m_incomingCall;

    // The session's client, shared with the requests in flight so that none outlives it; its
    // token and device identifier carry the session. Never replaced.
    std::shared_ptr<API> m_api;
    std::unique_ptr<Vault> m_vault;
    std::optional<P256PrivateKey> m_identity;
    std::unique_ptr<HistoryStore> m_history;

    QImage m_avatarPreview;

    // Private state.
    CancelToken m_polling;
    CancelToken m_presenceTask;
    const QString m_presenceClient;
    qint64 m_presenceSequence = 0;
    std::optional<QString> m_pendingContact;
    quint64 m_contactSearches = 0; // user searches started
    quint64 m_contactsShown = 0;   // the search whose answer `contacts` holds
    bool m_openingContact = false;
    QUuid m_generation; // the session epoch: renewed by every activation and every clearing
    bool m_restoringComposer = false;
    QUuid m_draftRevision;
    bool m_replayingOutbox = false;
    QFuture<void> m_replayRun;     // finishes when the run going now ends
    bool m_retryingOutbox = false; // the person's Retry is running
    QDateTime m_nextOutboxReplay;
    // Entries whose post ended a replay run go last in the next runs of the same session.
    ReplayDeferrals m_replayDeferrals;
    // History files the replay could not read and has reported, each once a session.
    QSet<qint64> m_unreadableHistories;
    QUuid m_replayDeferralsEpoch;
    std::optional<qint64> m_loadingConversation;
    QHash<qint64, QString> m_conversationNames;
    QHash<qint64, QString> m_conversationAvatars;
    QSet<qint64> m_resolvingNames;
    std::optional<QHash<qint64, qint64>> m_unreadSnapshot;
    QHash<qint64, qint64> m_readReceipts;
    QSet<qint64> m_seenCalls;
    QDateTime m_lastVoiceSent; // not reset by the end of a session
    QUuid m_playbackEpoch;     // the session the voice note now playing belongs to
    QHash<qint64, CancelToken> m_previewTasks;
    // The session's renderer with its derived-key cache, and the open conversation's
    // messages as last rendered. Both hold secrets; both go with the session.
    std::unique_ptr<MessageRenderer> m_renderer;
    std::unique_ptr<RenderedMessages> m_rendered;
    // The history documents being written, and the last one read or written while its file
    // stays the same; they hold decrypted history and go with the session, once on disk.
    std::unique_ptr<HistoryDocumentCache> m_historyCache;
    // The drafts being written; every draft is read and written through it.
    std::unique_ptr<DraftWriter> m_drafts;
    // The store's workers for reading and decrypting stored histories: their threads end with
    // the store.
    std::unique_ptr<QThreadPool> m_workers;
};

} // namespace nerio
