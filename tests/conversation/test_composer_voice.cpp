// Voice notes from the composer against the development server over real TLS, on a fake
// recorder: held with the mouse and with the keys as X11 delivers them, where the note goes,
// what refuses it and what ends a hold; screenshots.

#include "composer_fixture.h"
#include "tests/support/screenshots.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <functional>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

class TestComposerVoice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void voiceNoteGoesWhereThePressBegan();
    void voiceRefusalsAndEndings();
    void holdByKeyRecordsAsTheMouseDoes_data();
    void holdByKeyRecordsAsTheMouseDoes();

private:
    std::unique_ptr<DevServer> m_server;
    int m_run = 0;
    QString name(const char* who) const { return QLatin1String(who) + QString::number(m_run); }
};

void TestComposerVoice::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_server = std::make_unique<DevServer>(QStringLiteral("127.0.0.194"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    qputenv("NERIO_EXTRA_CA_FILE", m_server->authorityFile().toLocal8Bit());
}

void TestComposerVoice::init() {
    ++m_run;
}

void TestComposerVoice::voiceNoteGoesWhereThePressBegan() {
    TwoConversations people(m_server->baseUrl());
    QVERIFY(people.start(name("vi"), name("vo"), name("va")));
    StoreHarness& alice = people.alice;
    StoreHarness& bob = people.bob;
    StoreHarness& carol = people.carol;
    const qint64 first = people.first;
    const qint64 second = people.second;
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    FakeVoiceRecorder& recorder = screen.fakes.recorder;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    Composer& composer = composerOf(view);
    Store& store = *alice.store;

    // The press starts one recording however often the hold moves; the field gives way to
    // the elapsed time.
    HoldBubble* bubble = composer.recordBubble();
    QTest::mousePress(bubble, Qt::LeftButton);
    QTest::mouseMove(bubble, bubble->rect().center() + QPoint(2, 1));
    QTest::mouseMove(bubble, bubble->rect().center() + QPoint(3, 2));
    QCOMPARE(recorder.startCalls(), 1);
    QVERIFY(composer.voice().recording());
    QVERIFY(composer.recordingDisplay()->isVisible());
    QVERIFY(composer.draftEdit()->isHidden());
    QCOMPARE(composer.recordingTime()->text(), u"0:00"_qs);
    recorder.setElapsed(8700ms);
    QCOMPARE(composer.recordingTime()->text(), u"0:08"_qs);
    // Every digit as wide as the others: the time does not shake while it counts.
    const QFontMetricsF digits(composer.recordingTime()->font());
    for (const QChar digit : u"123456789"_qs)
        QCOMPARE(digits.horizontalAdvance(digit), digits.horizontalAdvance(u'0'));
    QVERIFY(saveScreenshots(view, u"composer-recording"_qs));

    // Another conversation opened meanwhile; the note still goes to the first.
    open(alice, second);
    store.setDraft(u"kept text"_qs);
    recorder.setRecording({noteBytes(4000), 8700ms});
    QSignalSpy uploads(&store, &Store::uploadingChanged);
    QTest::mouseRelease(bubble, Qt::LeftButton);
    QVERIFY(!composer.voice().recording());
    QCOMPARE(recorder.stopCalls(), 1);
    QVERIFY2(uploadedAndSettled(store, uploads), qPrintable(store.error().value_or(QString())));
    QVERIFY(composer.draftEdit()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(attachmentsOf(messagesOf(bob, first)) == 1, transferTimeout);
    QVERIFY(messagesOf(carol, second).isEmpty());

    // A note that reached the time limit is kept and sent like any other. The display stops at
    // the limit even when the recorder reports a moment more.
    alice.clock.advance(10s);
    QTest::mousePress(bubble, Qt::LeftButton);
    recorder.setElapsed(61500ms);
    QCOMPARE(composer.recordingTime()->text(), u"1:00"_qs);
    QCOMPARE(composer.voice().seconds(), VoiceCapture::maximumSeconds);
    recorder.setRecording({noteBytes(90'000), 60s});
    uploads.clear();
    QTest::mouseRelease(bubble, Qt::LeftButton);
    QVERIFY2(uploadedAndSettled(store, uploads), qPrintable(store.error().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(attachmentsOf(messagesOf(carol, second)) == 1, transferTimeout);
    QCOMPARE(store.draft(), u"kept text"_qs);
}

void TestComposerVoice::voiceRefusalsAndEndings() {
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, name("ro"), bob, name("ru"));
    QVERIFY(chat > 0);
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    FakeVoiceRecorder& recorder = screen.fakes.recorder;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    Composer& composer = composerOf(view);
    Store& store = *alice.store;
    HoldBubble* bubble = composer.recordBubble();
    QSignalSpy uploads(&store, &Store::uploadingChanged);

    // A microphone that fails is no short note: nothing reaches the store, nothing is sent
    // and nothing told. It fails to start, fails in the middle of a hold, or gives no sound.
    QSignalSpy errors(&store, &Store::errorChanged);
    const auto failedHold = [&](const std::function<void()>& during) {
        QTest::mousePress(bubble, Qt::LeftButton);
        during();
        QTest::mouseRelease(bubble, Qt::LeftButton);
        QVERIFY(!composer.voice().recording());
        QVERIFY(!composer.holdsVoiceSender());
        QVERIFY(composer.draftEdit()->isVisible());
    };
    recorder.setCanStart(false);
    failedHold([&] { QVERIFY(!composer.voice().recording()); });
    QCOMPARE(recorder.startCalls(), 1);
    recorder.setCanStart(true);
    failedHold([&] {
        QVERIFY(composer.voice().recording());
        recorder.cancel(); // as the recorder gives up by itself
        QVERIFY(!composer.voice().recording());
    });
    failedHold([&] { recorder.setRecording({}); });
    QCOMPARE(recorder.stopCalls(), 1);

    // A quick click records a note too short to keep: nothing is sent, and the person is told
    // with the store's refusal, the one refusal of all these holds.
    const std::optional<QString> tooShort(u"Hold a little longer to send a voice message"_qs);
    QTest::mousePress(bubble, Qt::LeftButton);
    recorder.setRecording({noteBytes(4000), 500ms});
    QTest::mouseRelease(bubble, Qt::LeftButton);
    QCOMPARE(recorder.stopCalls(), 2);
    QTRY_COMPARE(store.error(), tooShort);
    QCOMPARE(errors.size(), 1);
    QVERIFY(!store.uploading());
    QVERIFY(!composer.holdsVoiceSender());
    store.setError(std::nullopt);
    QCOMPARE(attachmentsOf(messagesOf(bob, chat)), 0);

    // Ctrl+Return while the bubble is held finishes and sends the note, even with text in
    // the draft, which stays: held, its repeats send nothing more.
    store.setDraft(u"not sent"_qs);
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    composer.draftEdit()->setFocus(Qt::OtherFocusReason);
    QTest::mousePress(bubble, Qt::LeftButton);
    QVERIFY(composer.sendButton()->isEnabled());
    recorder.setRecording({noteBytes(4000), 2s});
    uploads.clear();
    X11Keys keys([&](std::chrono::milliseconds step) { alice.clock.advance(step); });
    keys.press(Qt::Key_Return, false, Qt::ControlModifier);
    QCOMPARE(recorder.stopCalls(), 3);
    // The note goes out while the keys are still down.
    QVERIFY2(uploadedAndSettled(store, uploads), qPrintable(store.error().value_or(QString())));
    keys.repeat(Qt::Key_Return, 1500ms, Qt::ControlModifier);
    keys.release(Qt::Key_Return, false, Qt::ControlModifier);
    keys.pass(X11Keys::pause);
    QVERIFY(keys.sent() > 40);
    QVERIFY(!store.sending());
    QTest::mouseRelease(bubble, Qt::LeftButton);
    QCOMPARE(recorder.stopCalls(), 3);
    QCOMPARE(store.draft(), u"not sent"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(attachmentsOf(messagesOf(bob, chat)) == 1, transferTimeout);

    // Another note within eight seconds is refused with the store's text.
    alice.clock.advance(3s);
    QTest::mousePress(bubble, Qt::LeftButton);
    QTest::mouseRelease(bubble, Qt::LeftButton);
    QTRY_COMPARE(store.error(), std::optional(u"Wait a moment before another voice message"_qs));
    store.setError(std::nullopt);

    // Pending files refuse it too.
    alice.clock.advance(10s);
    store.setPendingFiles({fileRow(501, u"plan.pdf"_qs)});
    QTest::mousePress(bubble, Qt::LeftButton);
    QTest::mouseRelease(bubble, Qt::LeftButton);
    QTRY_COMPARE(store.error(),
                 std::optional(u"Send or clear attached files before sending a voice message"_qs));
    store.setError(std::nullopt);
    store.setPendingFiles({});

    // The window losing focus in the middle of a hold finishes the note: the release would
    // never arrive.
    const int stops = recorder.stopCalls();
    QTest::mousePress(bubble, Qt::LeftButton);
    QVERIFY(composer.voice().recording());
    uploads.clear();
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!composer.voice().recording());
    QCOMPARE(recorder.stopCalls(), stops + 1);
    QVERIFY(!bubble->held());
    QVERIFY2(uploadedAndSettled(store, uploads), qPrintable(store.error().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(attachmentsOf(messagesOf(bob, chat)) == 2, transferTimeout);
}

void TestComposerVoice::holdByKeyRecordsAsTheMouseDoes_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TestComposerVoice::holdByKeyRecordsAsTheMouseDoes() {
    QFETCH(int, key);
    StoreHarness alice(m_server->baseUrl());
    StoreHarness bob(m_server->baseUrl());
    const qint64 chat = openChat(alice, name("hka"), bob, name("hkb"));
    QVERIFY(chat > 0);
    Screen screen(*alice.store);
    ChatView& view = screen.view;
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    FakeVoiceRecorder& recorder = screen.fakes.recorder;
    Composer& composer = composerOf(view);
    Store& store = *alice.store;
    X11Keys keys([&](std::chrono::milliseconds step) { alice.clock.advance(step); });
    QList<std::chrono::steady_clock::time_point> recordingChanges;
    connect(&composer.voice(), &VoiceCapture::recordingChanged, this,
            [&] { recordingChanges.append(alice.clock.monotonic()); });
    store.setDraft(u"draft"_qs);
    HoldBubble* bubble = composer.recordBubble();
    bubble->setFocus(Qt::TabFocusReason);

    // Held down for three seconds, the key repeats as X11 sends it: one recording, all along.
    keys.press(key);
    keys.repeat(key, 3s);
    QVERIFY(keys.sent() > 150);
    QCOMPARE(recorder.startCalls(), 1);
    QVERIFY(composer.voice().recording());
    QVERIFY(bubble->held());
    QCOMPARE(recorder.stopCalls(), 0);

    // Let go, the note ends once no repeat follows, and goes; it is as long as the hold, and the
    // draft has nothing of the key.
    recorder.setRecording({noteBytes(4000), 3s});
    QSignalSpy uploads(&store, &Store::uploadingChanged);
    keys.release(key);
    QVERIFY(composer.voice().recording());
    keys.pass(HeldKey::grace);
    QVERIFY(!composer.voice().recording());
    QCOMPARE(recorder.stopCalls(), 1);
    QCOMPARE(recordingChanges.size(), 2);
    const auto length = recordingChanges.at(1) - recordingChanges.at(0);
    QVERIFY(length >= 3s && length <= 3s + HeldKey::grace);
    keys.pass(X11Keys::pause);
    QVERIFY2(uploadedAndSettled(store, uploads), qPrintable(store.error().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(attachmentsOf(messagesOf(bob, chat)) == 1, transferTimeout);
    QCOMPARE(store.draft(), u"draft"_qs);
    // The bubble waited, disabled, while the note went: the keys went on to the field.
    QCOMPARE(QApplication::focusWidget(), composer.draftEdit());

    // A key hold that loses the keys ends there; the rest of it goes nowhere.
    alice.clock.advance(10s);
    bubble->setFocus(Qt::TabFocusReason);
    keys.press(key);
    QCOMPARE(recorder.startCalls(), 2);
    QCOMPARE(QApplication::focusWidget(), bubble);
    composer.sendButton()->setFocus(Qt::TabFocusReason);
    QVERIFY(!bubble->held());
    QCOMPARE(recorder.stopCalls(), 2);
    keys.repeat(key, 1s);
    keys.release(key);
    keys.pass(X11Keys::pause);
    QCOMPARE(recorder.startCalls(), 2);
    QVERIFY(!store.sending());
    QCOMPARE(store.draft(), u"draft"_qs);
}

QTEST_MAIN(TestComposerVoice)
#include "test_composer_voice.moc"
