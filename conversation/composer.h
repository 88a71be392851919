#pragma once

#include "store/store.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace nerio {

class ComposerBubble;
class DraftEdit;
class EmojiPanel;
class HoldBubble;
class PendingFileChip;
class Spinner;
class SymbolButton;
class VoiceCapture;
class VoiceRecorder;

// Whether the send button can act: always while a voice note is recorded; else not while a
// send or an upload runs; else when the draft holds more than white space or a file waits.
bool composerCanSend(bool recording, bool sending, bool uploading, const QString& draft,
                     qsizetype pendingFiles);

// The lower part of the conversation screen, with which the user writes and sends into the
// selected conversation: the pending files, the emoji panel (while shown), the three action
// bubbles and the input row. It keeps no state of the conversation's own: the store holds the
// draft, the files and what is in flight; the composer holds only whether the emoji panel is
// shown, its page, and the voice recording with the sender taken when it began.
class Composer final : public QWidget {
    Q_OBJECT

public:
    // At most this many files wait for one message.
    static constexpr int maximumPendingFiles = 8;

    // Records voice notes with `recorder`; the Location bubble calls `showLocationPicker`, which
    // opens the screen's location sheet.
    Composer(Store& store, VoiceRecorder& recorder, std::function<void()> showLocationPicker,
             QWidget* parent = nullptr);
    ~Composer() override;

    bool showEmoji() const { return m_showEmoji; }
    void setShowEmoji(bool shown);
    int emojiPage() const;

    // The send button's action (Ctrl+Return, Ctrl+Enter): finishes the voice note while one
    // is recorded, else sends the draft and the pending files when there is something to send.
    void send();

    // The hold of the record bubble: every change of it begins (once per hold; nothing while a
    // send or an upload runs or with no conversation open), its end finishes and sends the
    // note to the conversation that was open when it began.
    void beginVoice();
    void finishVoice();
    VoiceCapture& voice() const { return *m_voice; }
    bool holdsVoiceSender() const { return m_voiceSender.has_value(); }

    // The parts, for the screen's tests.
    QWidget* pendingRow() const { return m_pendingRow; }
    const QList<PendingFileChip*>& chips() const { return m_chips; }
    EmojiPanel* emojiPanel() const { return m_emojiPanel; }
    ComposerBubble* locationBubble() const { return m_locationBubble; }
    HoldBubble* recordBubble() const { return m_recordBubble; }
    ComposerBubble* photoBubble() const { return m_photoBubble; }
    SymbolButton* attachButton() const { return m_attach; }
    Spinner* attachSpinner() const { return m_attachSpinner; }
    DraftEdit* draftEdit() const { return m_draftEdit; }
    QWidget* recordingDisplay() const { return m_recordingDisplay; }
    QLabel* recordingTime() const { return m_recordingTime; }
    SymbolButton* emojiToggle() const { return m_emojiToggle; }
    SymbolButton* sendButton() const { return m_send; }
    Spinner* sendSpinner() const { return m_sendSpinner; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeBlock();
    QWidget* makeMessageField();
    void updatePendingFiles();
    void orderChips();
    void updatePreviews();
    void updateState();
    void updateColors();
    void removeFile(qint64 file);

    Store& m_store;
    std::function<void()> m_showLocationPicker;
    bool m_showEmoji = false;
    VoiceCapture* m_voice;
    std::optional<Store::VoiceSender> m_voiceSender;

    QWidget* m_pendingRow = nullptr;
    QHBoxLayout* m_pendingLayout = nullptr;
    QList<PendingFileChip*> m_chips;
    EmojiPanel* m_emojiPanel = nullptr;
    ComposerBubble* m_locationBubble = nullptr;
    HoldBubble* m_recordBubble = nullptr;
    ComposerBubble* m_photoBubble = nullptr;
    SymbolButton* m_attach = nullptr;
    Spinner* m_attachSpinner = nullptr;
    DraftEdit* m_draftEdit = nullptr;
    QWidget* m_recordingDisplay = nullptr;
    QLabel* m_recordingTime = nullptr;
    SymbolButton* m_emojiToggle = nullptr;
    SymbolButton* m_send = nullptr;
    Spinner* m_sendSpinner = nullptr;
};

} // namespace nerio
