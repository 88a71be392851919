// Times the start of the client with a stored session of 1,000 conversations of 200 messages
// each, against the floor of a bare Qt Widgets program that shows one empty window.
//
// The bench starts the development server, registers an account with 20 people to talk to,
// creates the 1,000 conversations on the server and writes their 200,000 messages into the
// account's encrypted history on disk. Then it launches processes of itself, five of each:
//  - the client: the application as the entry builds it (the real platform pieces, the same
//    MessengerApp and window), over that data folder, with the stored session in its keychain;
//  - the floor: a QApplication showing one empty window of the client's size.
// Each process reports the monotonic clock at its moments; times count from the launch.
//  - first frame: the first paint of anything in the window;
//  - restored: the first paint of the conversation list once it holds every conversation;
//  - VmHWM: the peak resident memory, read two seconds after the restored moment (the store
//    replays its outgoing queue after the list comes in).
// The restored moment is broken down: waiting for the server (the conversation list asked
// for, to its reply arriving), the reply to the list published by the store (of which the
// parsing of the reply's body, timed again alone), the model (the work the publication starts
// on the GUI thread, up to the next turn of the event loop) and painting.
// Targets: the client's first frame at most 1.5 times the floor's; the restored list at most
// 3 times the client's first frame, and the client's own share of it (from the reply to the
// painted list) under 50 ms; VmHWM under 150 MB.
//
// The client's keychain is held in memory, filled from a file before the window opens (the
// system keyring is not there in every bench run); the single-instance check of the entry is
// left out.

#include "bench_support.h"

#include "workspace/chat_workspace.h"
#include "workspace/conversation_list.h"
#include "app/main_window.h"
#include "app/messenger_app.h"
#include "app/root_view.h"
#include "workspace/workspace_view.h"
#include "platform/call_windows.h"
#include "platform/clock.h"
#include "platform/freedesktop_notifier.h"
#include "platform/geoclue_position_source.h"
#include "platform/gui_app_activity.h"
#include "platform/logind_wake_monitor.h"
#include "platform/memory_keychain.h"
#include "platform/pulse_audio_player.h"
#include "platform/pulse_voice_recorder.h"
#include "platform/qt_file_dialogs.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/build_config.h"
#include "services/endpoints.h"
#include "services/history_store.h"
#include "services/message_crypto.h"
#include "services/vault.h"
#include "store/store.h"
#include "tests/support/dev_server.h"

#ifdef NERIO_BENCH_CALL_WINDOWS
#include "calls/call_window_list.h"
#endif

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace nerio;

namespace {

constexpr int conversationCount = 1000;
constexpr int messagesPerConversation = 200;
constexpr int peerCount = 20;
constexpr int directCount = peerCount;
constexpr int runs = 5;
constexpr int settleMs = 2000;
constexpr int processTimeoutMs = 120000;
const QSize windowSize{1280, 820};

const QString keychainFileName = QStringLiteral("keychain.json");
const QString dataFolderName = QStringLiteral("data");

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The peak resident memory of this process in kB, from /proc.
qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void report(const char* moment, qint64 value) {
    std::printf("%s %lld\n", moment, static_cast<long long>(value));
    std::fflush(stdout);
}

// A keychain in memory that keeps a copy of what is written into it, to be written out.
class RecordingKeychain final : public Keychain {
public:
    CopyResult copy(const Query& query) override { return m_memory.copy(query); }
    Status update(const Query& query, const QByteArray& data) override {
        const Status status = m_memory.update(query, data);
        if (status == success)
            m_items.insert(key(query), data);
        return status;
    }
    Status add(const Query& query, const QByteArray& data, Accessibility accessibility) override {
        const Status status = m_memory.add(query, data, accessibility);
        if (status == success)
            m_items.insert(key(query), data);
        return status;
    }
    Status remove(const Query& query) override {
        const Status status = m_memory.remove(query);
        m_items.remove(key(query));
        return status;
    }
    QString message(Status status) const override { return m_memory.message(status); }

    bool save(const QString& path) const {
        QJsonArray items;
        for (auto item = m_items.begin(); item != m_items.end(); ++item) {
            items.append(QJsonObject{
                {QStringLiteral("service"), item.key().first},
                {QStringLiteral("account"), item.key().second},
                {QStringLiteral("data"), QString::fromLatin1(item.value().toBase64())}});
        }
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(items).toJson()) > 0;
    }

private:
    static std::pair<QString, QString> key(const Query& query) {
        return {query.service, query.account};
    }

    MemoryKeychain m_memory;
    QHash<std::pair<QString, QString>, QByteArray> m_items;
};

bool loadKeychain(MemoryKeychain& keychain, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject item = value.toObject();
        keychain.insert({item.value(u"service").toString(), item.value(u"account").toString()},
                        {QByteArray::fromBase64(item.value(u"data").toString().toLatin1())});
    }
    return keychain.count() > 0;
}

// Call windows for a build without the web engine: the start-up opens none.
class NoCallWindows final : public CallWindows {
public:
    void open(const QString&, qint64, const QString&, const QString&, const QString&,
              qint64) override {}
    void closeAll() override {}
    QCoro::Task<> callsEnded() override { co_return; }
};

void silence(QtMsgType, const QMessageLogContext&, const QString&) {
}

// Reports the first paint anywhere in one window, and the first paint of the conversation
// list once it holds `expected` rows; on the way, when the conversation list was asked for,
// when its reply arrived (the network manager hears of it before the store does), when the
// store published it and when the work that the publication started on the GUI thread ended.
// After the settle time, how long parsing that reply's body takes here.
class PaintWatch final : public QObject {
public:
    PaintWatch(const Store& store, int expected)
        : m_expected(expected) {
        qApp->installEventFilter(this);
        // Connected before the screens connect: runs first when the list is published.
        connect(&store, &Store::conversationsChanged, this, [this, &store] {
            if (m_published || store.conversations().size() < m_expected)
                return;
            m_published = true;
            report("published", monotonicNs());
            // Queued before anything the screens queue while they take the rows in.
            QMetaObject::invokeMethod(
                this, [] { report("modelled", monotonicNs()); }, Qt::QueuedConnection);
        });
    }

    // The window whose paints count.
    void watch(QWidget& window) { m_window = &window; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            watchRequest(watched, static_cast<QChildEvent*>(event)->child());
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!m_window || widget->window() != m_window)
            return false;
        if (!m_firstFrame) {
            m_firstFrame = true;
            report("frame", monotonicNs());
        }
        if (!m_restored && restoredList() == widget) {
            m_restored = true;
            report("restored", monotonicNs());
            QTimer::singleShot(settleMs, qApp, [this] {
                report("hwm", peakResidentKb());
                reportParsing();
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    // A reply is made a child of its network manager as it is created, when the request goes.
    void watchRequest(QObject* parent, QObject* child) {
        auto* manager = qobject_cast<QNetworkAccessManager*>(parent);
        if (!manager || m_replied)
            return;
        m_asked.insert(child, monotonicNs());
        if (m_managers.contains(manager))
            return;
        m_managers.insert(manager);
        connect(manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply* reply) {
            const qint64 now = monotonicNs();
            if (m_replied || !reply->url().path().contains(u"conversations_list"))
                return;
            m_replied = true;
            report("asked", m_asked.value(reply, now));
            report("replied", now);
            m_body = reply->peek(reply->bytesAvailable());
        });
    }

    void reportParsing() const {
        QElapsedTimer timer;
        timer.start();
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(m_body, &error);
        const qint64 elapsed = timer.nsecsElapsed();
        if (error.error == QJsonParseError::NoError && parsed.isObject())
            report("parsing", elapsed);
    }

    // The conversation list's viewport once every conversation is listed.
    QWidget* restoredList() const {
        auto* main = qobject_cast<MainWindow*>(m_window);
        auto* workspace = main ? qobject_cast<WorkspaceView*>(main->rootView()->screen()) : nullptr;
        ChatWorkspace* chats = workspace ? workspace->chatWorkspace() : nullptr;
        if (!chats)
            return nullptr;
        QListView* list = chats->list()->listView();
        return list->model()->rowCount() >= m_expected ? list->viewport() : nullptr;
    }

    QWidget* m_window = nullptr;
    int m_expected;
    bool m_firstFrame = false;
    bool m_restored = false;
    bool m_published = false;
    bool m_replied = false;
    QHash<QObject*, qint64> m_asked;
    QSet<QObject*> m_managers;
    QByteArray m_body;
};

// The client as the entry builds it, over the prepared folder.
int runClient(int argc, char* argv[], const QString& folder, const QUrl& server) {
    qInstallMessageHandler(silence);
#ifdef NERIO_BENCH_CALL_WINDOWS
    CallWindowList::prepareApplication();
#endif
    QApplication app(argc, argv);
    report("application", monotonicNs());
    QCoreApplication::setOrganizationName(QStringLiteral("Nerio"));
    QCoreApplication::setApplicationName(QStringLiteral("Nerio Messenger"));

    AppSettings& settings = AppSettings::shared();
    MemoryKeychain keychain;
    if (!loadKeychain(keychain, QDir(folder).filePath(keychainFileName)))
        return 2;
    FreedesktopNotifier notifier;
    GuiAppActivity activity;
    LogindWakeMonitor wake;
#ifdef NERIO_BENCH_CALL_WINDOWS
    CallWindowList callWindows(server, settings);
#else
    NoCallWindows callWindows;
#endif
    QtFileDialogs fileDialogs;
    PulseAudioPlayer audioPlayer;
    Store store(StoreDependencies{
        keychain,
        QDir(folder).filePath(dataFolderName),
        Clock::system(),
        notifier,
        activity,
        wake,
        callWindows,
        fileDialogs,
        audioPlayer,
        settings,
        server,
    });
    PulseVoiceRecorder voiceRecorder;
    GeocluePositionSource positions(QString::fromUtf8(build::applicationId));
    report("pieces", monotonicNs());
    PaintWatch watch(store, conversationCount); // before the screens connect to the store
    MessengerApp messenger(store, settings, {callWindows, voiceRecorder, positions});
    watch.watch(messenger.window());
    report("screens", monotonicNs());
    messenger.start();
    report("started", monotonicNs());
    return QApplication::exec();
}

// The floor: one empty window.
int runFloor(int argc, char* argv[]) {
    qInstallMessageHandler(silence);
    QApplication app(argc, argv);
    report("application", monotonicNs());
    QWidget window;
    window.resize(windowSize);
    bool painted = false;
    struct FirstPaint : QObject {
        bool* painted;
        explicit FirstPaint(bool* flag)
            : painted(flag) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !*painted) {
                *painted = true;
                report("frame", monotonicNs());
                QTimer::singleShot(settleMs, qApp, [] {
                    report("hwm", peakResidentKb());
                    QCoreApplication::quit();
                });
            }
            return false;
        }
    } filter(&painted);
    window.installEventFilter(&filter);
    window.show();
    return QApplication::exec();
}

// Prepares the account: registered through a store, so the keychain holds what a signed-in
// client keeps; conversations on the server; messages in the encrypted history.
bool prepare(const QString& folder, const QUrl& server, QTextStream& out) {
    RecordingKeychain keychain;
    const QString data = QDir(folder).filePath(dataFolderName);
    QDir().mkpath(data);

    FreedesktopNotifier notifier;
    GuiAppActivity activity;
    LogindWakeMonitor wake;
    NoCallWindows callWindows;
    QtFileDialogs fileDialogs;
    PulseAudioPlayer audioPlayer;
    qint64 userId = 0;
    QString token;
    {
        Store store(StoreDependencies{keychain, data, Clock::system(), notifier, activity, wake,
                                      callWindows, fileDialogs, audioPlayer, AppSettings::shared(),
                                      server});
        QCoro::waitFor(store.login(QStringLiteral("bench"), QStringLiteral("bench-pass-1"), true,
                                   QStringLiteral("Bench Reader")));
        if (!store.user()) {
            out << "registration failed: " << store.error().value_or(QString()) << Qt::endl;
            return false;
        }
        userId = store.user()->id();
        token = store.sessionToken();
    }

    API api(server);
    api.setToken(token);
    const Row found = QCoro::waitFor(api.request(endpoints::usersSearch(QStringLiteral("peer"))));
    QList<qint64> peers;
    for (const Row& user : found.rows(u"users"))
        peers.append(user.id());
    if (peers.size() != peerCount) {
        out << "expected " << peerCount << " people, found " << peers.size() << Qt::endl;
        return false;
    }

    QList<qint64> conversations;
    for (int i = 0; i < conversationCount; ++i) {
        const bool direct = i < directCount;
        const QList<qint64> members =
            direct ? QList<qint64>{peers[i]}
                   : QList<qint64>{peers[i % peerCount], peers[(i * 7 + 3) % peerCount]};
        const Row created = QCoro::waitFor(api.request(endpoints::conversationsCreate(
            direct ? endpoints::ConversationType::Direct : endpoints::ConversationType::Group,
            direct ? QString() : QStringLiteral("Group %1").arg(i), members)));
        conversations.append(created.integer(u"conversation_id"));
    }

    // The stored history: 200 messages per conversation from its members, sealed for this
    // account's device. The start-up opens none of them; it reads the files' queues.
    Vault vault(keychain, data);
    HistoryStore history(vault, userId, data);
    QRandomGenerator random(20261217);
    const P256PrivateKey recipient = P256PrivateKey::generateCompactRepresentable();
    const std::vector<bench::Sender> senders =
        bench::makeSenders(peerCount, peers.first(), recipient.publicKey());
    qint64 nextMessage = 1;
    for (qsizetype c = 0; c < conversations.size(); ++c) {
        QJsonArray members{
            QJsonObject{{QStringLiteral("id"), userId},
                        {QStringLiteral("display_name"), QStringLiteral("Bench Reader")}}};
        const bench::Sender& first = senders[size_t(c % peerCount)];
        const bench::Sender& second = senders[size_t((c * 7 + 3) % peerCount)];
        for (const bench::Sender* sender : {&first, &second}) {
            members.append(QJsonObject{
                {QStringLiteral("id"), sender->id},
                {QStringLiteral("display_name"), QStringLiteral("Peer %1").arg(sender->id)},
                {QStringLiteral("devices"),
                 QJsonArray{QJsonObject{
                     {QStringLiteral("device_uid"), QStringLiteral("d%1").arg(sender->id)},
                     {QStringLiteral("public_key"), sender->key.publicKeyText()}}}}});
        }
        QJsonArray messages;
        for (int m = 0; m < messagesPerConversation; ++m) {
            const bench::Sender& sender = m % 2 ? first : second;
            QJsonObject row =
                bench::seal(bench::sentence(random, 2, 24), sender.wrappingKey).fields;
            row.insert(QStringLiteral("id"), nextMessage++);
            row.insert(QStringLiteral("conversation_id"), conversations[c]);
            row.insert(QStringLiteral("sender_id"), sender.id);
            row.insert(QStringLiteral("sender_public_key"), sender.key.publicKeyText());
            row.insert(QStringLiteral("created_at"), QStringLiteral("2026-05-01 10:00:00"));
            row.insert(QStringLiteral("attachments"), QJsonArray());
            messages.append(row);
        }
        history.save(QJsonObject{{QStringLiteral("members"), members},
                                 {QStringLiteral("messages"), messages},
                                 {QStringLiteral("deletion_cursor"), 0},
                                 {QStringLiteral("server_cursor"), nextMessage - 1}},
                     conversations[c]);
    }
    return keychain.save(QDir(folder).filePath(keychainFileName));
}

struct Moments {
    double frameMs = -1;
    double restoredMs = -1;
    qint64 hwmKb = -1;
    // The conversation list's way to the screen (the client only), from the launch.
    double askedMs = -1;
    double repliedMs = -1;
    double publishedMs = -1;
    double modelledMs = -1;
    double parsingMs = -1; // the reply's body parsed again, alone
    // The way to the first frame (the client only), from the launch.
    double applicationMs = -1; // the Qt application made
    double piecesMs = -1;      // the platform pieces and the store made
    double screensMs = -1;     // the window and its screens made
    double startedMs = -1;     // started: the stored session restored, the window shown
};

// Launches this program in `mode` and reads its moments.
std::optional<Moments> launch(const QStringList& arguments,
                              const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(arguments);
    const qint64 started = monotonicNs();
    process.start();
    if (!process.waitForFinished(processTimeoutMs) || process.exitCode() != 0)
        return std::nullopt;
    Moments moments;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        const qint64 value = parts[1].toLongLong();
        const double sinceLaunch = double(value - started) / 1e6;
        if (parts[0] == "frame")
            moments.frameMs = sinceLaunch;
        else if (parts[0] == "restored")
            moments.restoredMs = sinceLaunch;
        else if (parts[0] == "asked")
            moments.askedMs = sinceLaunch;
        else if (parts[0] == "replied")
            moments.repliedMs = sinceLaunch;
        else if (parts[0] == "published")
            moments.publishedMs = sinceLaunch;
        else if (parts[0] == "modelled")
            moments.modelledMs = sinceLaunch;
        else if (parts[0] == "application")
            moments.applicationMs = sinceLaunch;
        else if (parts[0] == "pieces")
            moments.piecesMs = sinceLaunch;
        else if (parts[0] == "screens")
            moments.screensMs = sinceLaunch;
        else if (parts[0] == "started")
            moments.startedMs = sinceLaunch;
        else if (parts[0] == "parsing")
            moments.parsingMs = double(value) / 1e6;
        else if (parts[0] == "hwm")
            moments.hwmKb = value;
    }
    return moments;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

int runBench(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("NerioBench"));
    QCoreApplication::setApplicationName(QStringLiteral("startup"));

    QStringList seeds;
    for (int i = 1; i <= peerCount; ++i) {
        seeds << QStringLiteral("--seed")
              << QStringLiteral("peer%1:peer-pass-%1").arg(i, 2, 10, QChar(u'0'));
    }
    test::DevServer server(QStringLiteral("127.0.0.248"));
    if (!server.start(seeds)) {
        out << "the development server did not start: " << server.errorString() << Qt::endl;
        return 1;
    }
    qputenv("NERIO_EXTRA_CA_FILE", server.authorityFile().toLocal8Bit());

    QTemporaryDir folder;
    out << "preparing " << conversationCount << " conversations x " << messagesPerConversation
        << " messages..." << Qt::endl;
    if (!prepare(folder.path(), server.baseUrl(), out))
        return 1;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NERIO_EXTRA_CA_FILE"), server.authorityFile());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QDir(folder.path()).filePath(u"config"_qs));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(folder.path()).filePath(u"cache"_qs));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    std::vector<double> floorFrames, clientFrames, restored;
    std::vector<double> waiting, parsing, handling, model, painting, share;
    std::vector<double> floorApplication, application, pieces, screens, started, firstPaint;
    std::vector<double> floorMemory, clientMemory;
    for (int run = 0; run < runs; ++run) {
        const std::optional<Moments> floor = launch({QStringLiteral("--floor")}, environment);
        const std::optional<Moments> client = launch(
            {QStringLiteral("--client"), folder.path(), server.baseUrl().toString()}, environment);
        if (!floor || !client || floor->frameMs < 0 || client->frameMs < 0 ||
            client->restoredMs < 0) {
            out << "run " << run + 1 << " did not report its moments" << Qt::endl;
            return 1;
        }
        if (client->askedMs < 0 || client->repliedMs < 0 || client->publishedMs < 0 ||
            client->modelledMs < 0 || client->parsingMs < 0) {
            out << "run " << run + 1 << " did not report the list's way" << Qt::endl;
            return 1;
        }
        application.push_back(client->applicationMs);
        pieces.push_back(client->piecesMs - client->applicationMs);
        screens.push_back(client->screensMs - client->piecesMs);
        started.push_back(client->startedMs - client->screensMs);
        firstPaint.push_back(client->frameMs - client->startedMs);
        floorApplication.push_back(floor->applicationMs);
        waiting.push_back(client->repliedMs - client->askedMs);
        parsing.push_back(client->parsingMs);
        handling.push_back(client->publishedMs - client->repliedMs);
        model.push_back(client->modelledMs - client->publishedMs);
        painting.push_back(client->restoredMs - client->modelledMs);
        share.push_back(client->restoredMs - client->repliedMs);
        floorFrames.push_back(floor->frameMs);
        clientFrames.push_back(client->frameMs);
        restored.push_back(client->restoredMs);
        floorMemory.push_back(double(floor->hwmKb) / 1024);
        clientMemory.push_back(double(client->hwmKb) / 1024);
    }

    const double floorFrame = median(floorFrames);
    const double clientFrame = median(clientFrames);
    const double clientMemoryMb = median(clientMemory);
    out << Qt::fixed;
    out.setRealNumberPrecision(1);
    out << "median of " << runs << " launches each, from the launch of the process:" << Qt::endl;
    out << "  floor (empty window):   first frame " << floorFrame << " ms, VmHWM "
        << median(floorMemory) << " MB" << Qt::endl;
    const double restoredAt = median(restored);
    const double ownShare = median(share);
    out << "  client first frame:     " << clientFrame << " ms (" << clientFrame / floorFrame
        << " x floor; target <= 1.5)" << Qt::endl;
    out << "  the first frame's way:  the Qt application " << median(application) << " ms (floor "
        << median(floorApplication) << " ms); the platform pieces and the store " << median(pieces)
        << " ms; the window and its screens " << median(screens) << " ms; starting "
        << median(started) << " ms; to the first paint " << median(firstPaint) << " ms" << Qt::endl;
    out << "  client restored list:   " << restoredAt << " ms (" << restoredAt / clientFrame
        << " x the client's first frame; target <= 3; " << conversationCount
        << " conversations listed and painted)" << Qt::endl;
    out << "  the list's way: waiting for the server " << median(waiting)
        << " ms; reply to published " << median(handling) << " ms (of which parsing "
        << median(parsing) << " ms); the model " << median(model) << " ms; painting "
        << median(painting) << " ms" << Qt::endl;
    out << "  client's own share:     " << ownShare << " ms, reply to painted list ("
        << ownShare / 50.0 << " x the 50 ms target)" << Qt::endl;
    out << "  client VmHWM:           " << clientMemoryMb << " MB (target < 150)" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (arguments.value(0) == u"--floor")
        return runFloor(argc, argv);
    if (arguments.value(0) == u"--client" && arguments.size() == 3)
        return runClient(argc, argv, arguments[1], QUrl(arguments[2]));
    return runBench(argc, argv);
}
