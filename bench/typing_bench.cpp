// Typing in the composer of an open conversation: 2,000 single-character edits in the message
// field, each written to the store's draft, whose change saves the conversation's sealed
// draft, against the same edits in a bare QPlainTextEdit of the same size and font. The time
// is the GUI thread's per keystroke: the key press and release delivered to the field, and
// the event processing they cause (layout, painting, the store's change handling). The
// conversation lives on the development server, started here over real TLS.
// Prints both means, the slowest keystroke of each and their ratio (target: at most 2).

#include "controls/emoji_fonts.h"
#include "controls/typography.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/draft_edit.h"
#include "services/api.h"
#include "services/endpoints.h"
#include "store/store.h"
#include "tests/store/store_harness.h"
#include "tests/support/dev_server.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_position.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QStandardPaths>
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

// Asks for a new conversation and puts its id into `chat`.
QCoro::Task<> createChat(API* api, endpoints::Call creation, qint64* chat) {
    const Row answer = co_await api->request(std::move(creation));
    *chat = answer.integer(QStringLiteral("conversation_id"));
}

// Signs `client` up as `name`; whether it is signed in.
bool signUp(test::StoreHarness& client, const QString& name) {
    const std::optional<QString> failure =
        test::finish(client.store->login(name, name + QStringLiteral("-pass-1"), true, name));
    return !failure && client.store->user().has_value();
}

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
    auto aliceClient = std::make_unique<test::StoreHarness>(server.baseUrl());
    auto bobClient = std::make_unique<test::StoreHarness>(server.baseUrl());
    const auto endTasks = qScopeGuard([&] {
        aliceClient.reset();
        bobClient.reset();
        QApplication::processEvents();
    });
    Store& alice = *aliceClient->store;
    Store& bob = *bobClient->store;
    if (!signUp(*aliceClient, QStringLiteral("typist")) ||
        !signUp(*bobClient, QStringLiteral("reader"))) {
        out << "Signing in failed: " << alice.error().value_or(QString())
            << bob.error().value_or(QString()) << '\n';
        return 1;
    }
    API api(server.baseUrl());
    api.setToken(alice.sessionToken());
    qint64 chat = 0;
    const std::optional<QString> created =
        test::finish(createChat(&api,
                                endpoints::conversationsCreate(endpoints::ConversationType::Direct,
                                                               QString(), {bob.user()->id()}),
                                &chat));
    if (created || chat <= 0 || !alice.choose(chat)) {
        out << "The conversation could not be opened: " << created.value_or(QString()) << '\n';
        return 1;
    }

    RecordingCallWindows callWindows;
    FakeVoiceRecorder recorder;
    NmeaPositionSource positions;
    ChatView view(alice, ScreenDependencies{callWindows, recorder, positions}, false);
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
        alice.setDraft(QString());
        composer.push_back(typeInto(composerField));
        alice.flushDrafts();
    }
    if (alice.draft().size() != keystrokes || alice.error()) {
        out << "The draft did not follow the typing: " << alice.error().value_or(QString()) << '\n';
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
