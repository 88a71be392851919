// Typing in the composer of an open conversation: 2,000 single-character edits in the message
// field, each written to the store's draft, whose change saves the conversation's sealed
// draft, against the same edits in a bare QPlainTextEdit of the same size and font. The time
// is the GUI thread's per keystroke: the key press and release delivered to the field, and
// the event processing they cause (layout, painting, the store's change handling). The
// conversation lives on the development server, started here over real TLS.
// Prints both means, the slowest keystroke of each and their ratio (target: at most 2).

#include "app/typography.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/draft_edit.h"
#include "conversation/emoji_catalog.h"
#include "platform/memory_keychain.h"
#include "services/api.h"
#include "services/app_settings.h"
#include "services/endpoints.h"
#include "services/errors.h"
#include "store/store.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_notifier.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace nerio;

namespace {

constexpr int keystrokes = 2000;
constexpr int rounds = 5;

QCoro::Task<> runInto(QCoro::Task<> task, std::optional<QString>& failure, QEventLoop& loop,
                      bool& done) {
    try {
        co_await std::move(task);
    } catch (const Error& error) {
        failure = error.description();
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    done = true;
    loop.quit();
}

// Runs `task` to its end; its failure's text, if any.
std::optional<QString> run(QCoro::Task<> task) {
    std::optional<QString> failure;
    QEventLoop loop;
    bool done = false;
    const QCoro::Task<> runner = runInto(std::move(task), failure, loop, done);
    if (!done)
        loop.exec();
    return failure;
}

// Asks for a new conversation and puts its id into `chat`.
QCoro::Task<> createChat(API* api, endpoints::Call creation, qint64* chat) {
    const Row answer = co_await api->request(std::move(creation));
    *chat = answer.integer(QStringLiteral("conversation_id"));
}

// A signed-in client of the development server, on stand-ins for the desktop.
struct Client {
    explicit Client(const QUrl& base)
        : settings(std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")),
                                               QSettings::IniFormat))
        , store(StoreDependencies{keychain, folder.path(), clock, notifier, activity, wake, windows,
                                  dialogs, player, settings, base}) {}

    bool signUp(const QString& name) {
        const std::optional<QString> failure =
            run(store.login(name, name + QStringLiteral("-pass-1"), true, name));
        return !failure && store.user().has_value();
    }

    QTemporaryDir folder;
    MemoryKeychain keychain;
    FakeClock clock;
    FakeNotifier notifier;
    FakeAppActivity activity;
    FakeWakeMonitor wake;
    RecordingCallWindows windows;
    FakeFileDialogs dialogs;
    FakeAudioPlayer player;
    AppSettings settings;
    Store store;
};

// One keystroke typed into `field`, with the work it causes on the GUI thread; nanoseconds.
qint64 type(QWidget& field, QChar character) {
    const QString text(character);
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &release);
    QApplication::processEvents();
    return timer.nsecsElapsed();
}

struct Figures {
    double mean = 0;    // microseconds per keystroke
    double slowest = 0; // microseconds
};

Figures typeInto(QPlainTextEdit& field) {
    field.clear();
    field.setFocus();
    QApplication::processEvents();
    qint64 total = 0;
    qint64 slowest = 0;
    for (int i = 0; i < keystrokes; ++i) {
        const QChar character = (i % 7 == 6) ? QChar(u' ') : QChar(u'a' + i % 26);
        const qint64 spent = type(field, character);
        total += spent;
        slowest = std::max(slowest, spent);
    }
    return {double(total) / keystrokes / 1000.0, double(slowest) / 1000.0};
}

Figures best(const std::vector<Figures>& figures) {
    Figures result = figures.front();
    for (const Figures& f : figures) {
        result.mean = std::min(result.mean, f.mean);
        result.slowest = std::min(result.slowest, f.slowest);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTextStream out(stdout);

    test::DevServer server(QStringLiteral("127.0.0.193"));
    if (!server.start()) {
        out << "The development server did not start: " << server.errorString() << '\n';
        return 1;
    }
    qputenv("NERIO_EXTRA_CA_FILE", server.authorityFile().toLocal8Bit());

    // The clients go before the event loop's last turn, which ends their stores' tasks.
    auto aliceClient = std::make_unique<Client>(server.baseUrl());
    auto bobClient = std::make_unique<Client>(server.baseUrl());
    const auto endTasks = qScopeGuard([&] {
        aliceClient.reset();
        bobClient.reset();
        QApplication::processEvents();
    });
    Client& alice = *aliceClient;
    Client& bob = *bobClient;
    if (!alice.signUp(QStringLiteral("typist")) || !bob.signUp(QStringLiteral("reader"))) {
        out << "Signing in failed: " << alice.store.error().value_or(QString())
            << bob.store.error().value_or(QString()) << '\n';
        return 1;
    }
    API api(server.baseUrl());
    api.setToken(alice.store.sessionToken());
    qint64 chat = 0;
    const std::optional<QString> created =
        run(createChat(&api,
                       endpoints::conversationsCreate(endpoints::ConversationType::Direct,
                                                      QString(), {bob.store.user()->id()}),
                       &chat));
    if (created || chat <= 0 || !alice.store.choose(chat)) {
        out << "The conversation could not be opened: " << created.value_or(QString()) << '\n';
        return 1;
    }

    RecordingCallWindows callWindows;
    FakeVoiceRecorder recorder;
    ChatView view(alice.store, ScreenDependencies{callWindows, recorder}, false);
    view.resize(720, 560);
    view.show();
    DraftEdit& composerField = *qobject_cast<Composer*>(view.composer())->draftEdit();

    QPlainTextEdit bare;
    bare.setFont(textFontWithEmoji(styleFont(TextStyle::Body)));
    bare.resize(composerField.width(), composerField.height());
    bare.show();

    std::vector<Figures> composer;
    std::vector<Figures> plain;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(typeInto(bare));
        alice.store.setDraft(QString());
        composer.push_back(typeInto(composerField));
        alice.store.flushDrafts();
    }
    if (alice.store.draft().size() != keystrokes || alice.store.error()) {
        out << "The draft did not follow the typing: " << alice.store.error().value_or(QString())
            << '\n';
        return 1;
    }

    const Figures withStore = best(composer);
    const Figures alone = best(plain);
    out << Qt::fixed << qSetRealNumberPrecision(1);
    out << "typing_bench: " << keystrokes << " keystrokes, best of " << rounds << " rounds\n";
    out << "  composer (store draft saving): " << withStore.mean << " us/keystroke, slowest "
        << withStore.slowest << " us\n";
    out << "  bare QPlainTextEdit:           " << alone.mean << " us/keystroke, slowest "
        << alone.slowest << " us\n";
    out << qSetRealNumberPrecision(2) << "  ratio: " << withStore.mean / alone.mean
        << " (target: at most 2)\n";
    return 0;
}
