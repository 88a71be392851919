#pragma once

// The composer's screen against the development server, for the composer's tests: a shown
// conversation screen over fakes, accounts with conversations, and what the other side received.

#include "tests/store/devserver_accounts.h"
#include "tests/support/screenshots.h"

#include "controls/focus_ring.h"
#include "controls/held_key.h"
#include "controls/spinner.h"
#include "controls/symbol_view.h"
#include "conversation/chat_view.h"
#include "conversation/composer.h"
#include "conversation/composer_bubble.h"
#include "conversation/draft_edit.h"
#include "conversation/emoji_panel.h"
#include "conversation/message_list.h"
#include "conversation/message_list_view.h"
#include "conversation/pending_file_chip.h"
#include "conversation/voice_capture.h"
#include "services/app_settings.h"
#include "tests/support/dev_server.h"
#include "tests/support/encoded_image.h"
#include "tests/support/fake_position.h"
#include "tests/support/screen_fakes.h"
#include "tests/support/x11_keys.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>

namespace nerio::test {

// Transfers over loopback take well under a second; the bound keeps a failing test from hanging
// long.
inline constexpr int transferTimeout = 30'000;

inline Composer& composerOf(const ChatView& view) {
    return *qobject_cast<Composer*>(view.composer());
}

// The conversation screen of a store, shown, over fakes of the call windows and the
// microphone.
struct Screen {
    explicit Screen(Store& store)
        : view(store, fakes.dependencies(), false) {
        view.resize(720, 560);
        view.show();
    }

    ScreenFakes fakes;
    ChatView view;
};

inline Row fileRow(qint64 id, const QString& name) {
    return Row(QJsonObject{{u"id"_qs, id}, {u"name"_qs, name}, {u"original_name"_qs, name}});
}

// The messages `reader` has of `chat` once it has loaded what is new.
inline ChatMessageList messagesOf(StoreHarness& reader, qint64 chat) {
    if (reader.store->selected() != chat)
        reader.store->choose(chat);
    finish(reader.store->loadMessages(chat, false));
    return reader.store->selected() == chat ? reader.store->messages() : ChatMessageList();
}

inline qsizetype attachmentsOf(const ChatMessageList& messages) {
    qsizetype count = 0;
    for (const ChatMessage& message : messages)
        count += message.attachments.size();
    return count;
}

inline QByteArray noteBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 253);
    return bytes;
}

// Nothing is sent or uploaded any more.
inline bool settled(const Store& store) {
    return !store.sending() && !store.uploading();
}

// Waits until an upload counted by `uploads` has begun and ended and the store has settled,
// or an error shows; true without an error.
inline bool uploadedAndSettled(const Store& store, const QSignalSpy& uploads) {
    const bool ended = QTest::qWaitFor(
        [&] { return (uploads.count() >= 2 && settled(store)) || store.error(); }, transferTimeout);
    return ended && !store.error();
}

// Alice with two direct conversations, the first with Bob (open) and the second with Carol.
struct TwoConversations {
    explicit TwoConversations(const QUrl& server)
        : alice(server)
        , bob(server)
        , carol(server) {}

    bool start(const QString& aliceName, const QString& bobName, const QString& carolName) {
        first = openChat(alice, aliceName, bob, bobName);
        if (first <= 0)
            return false;
        signIn(carol, carolName, true);
        second = conversationWith(alice, carol);
        return second > 0;
    }

    StoreHarness alice;
    StoreHarness bob;
    StoreHarness carol;
    qint64 first = 0;
    qint64 second = 0;
};

} // namespace nerio::test
