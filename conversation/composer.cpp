#include "composer.h"

#include "chat_palette.h"
#include "composer_bubble.h"
#include "draft_edit.h"
#include "emoji_panel.h"
#include "pending_file_chip.h"
#include "voice_capture.h"

#include "controls/appearance.h"
#include "controls/button_keys.h"
#include "controls/focus_return.h"
#include "controls/held_key.h"
#include "controls/spinner.h"
#include "controls/symbol_view.h"
#include "controls/table_text.h"
#include "controls/typography.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace nerio {

namespace {

QColor fieldFill(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor::fromRgbF(1, 1, 1, 0.08f)
                                       : QColor::fromRgbF(0.94f, 0.94f, 0.94f);
}

QColor sendTint() {
    return QColor::fromRgbF(0.18f, 0.45f, 0.98f);
}

QColor dimmedUnless(bool enabled, QColor color) {
    if (!enabled)
        color.setAlphaF(color.alphaF() * 0.4f);
    return color;
}

// The message field's capsule.
class FieldCapsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fieldFill(colorSchemeOf(palette())));
        const QRectF box(rect());
        const qreal radius = std::min(box.height() / 2, 18.0);
        painter.drawRoundedRect(box, radius, radius);
    }
};

// The red dot of a running recording.
class RecordingDot final : public QWidget {
public:
    explicit RecordingDot(QWidget* parent = nullptr)
        : QWidget(parent) {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(QRectF(rect()));
    }
};

// A button's place that shows either the button or, while work runs, a spinner.
QWidget* swapSlot(QWidget* button, Spinner* spinner, int side) {
    auto* slot = new QWidget;
    slot->setFixedSize(side, side);
    auto* stack = new QStackedLayout(slot);
    stack->setStackingMode(QStackedLayout::StackOne);
    stack->addWidget(button);
    stack->addWidget(spinner);
    return slot;
}

// The composer's buttons are Tab stops, but a click on one leaves the caret in the text field,
// so that the person writes on after attaching, opening the emoji or sending.
void keepCaretOnClick(QWidget& button) {
    button.setFocusPolicy(Qt::TabFocus);
}

void showInSlot(QWidget* shown) {
    if (auto* stack = qobject_cast<QStackedLayout*>(shown->parentWidget()->layout()))
        stack->setCurrentWidget(shown);
}

QString elapsedText(int seconds) {
    return QString::asprintf("%d:%02d", seconds / 60, seconds % 60);
}

// The body size in a font whose digits all have one width, so the running time keeps its
// place while it counts.
QFont timerFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(styleFont(TextStyle::Body).pointSizeF());
    return font;
}

} // namespace

bool composerCanSend(bool recording, bool sending, bool uploading, const QString& draft,
                     qsizetype pendingFiles) {
    if (recording)
        return true;
    if (sending || uploading)
        return false;
    if (!draft.trimmed().isEmpty())
        return true;
    return pendingFiles > 0;
}

Composer::Composer(Store& store, VoiceRecorder& recorder, std::function<void()> showLocationPicker,
                   QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_showLocationPicker(std::move(showLocationPicker))
    , m_voice(new VoiceCapture(recorder, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pendingRow = new QWidget(this);
    m_pendingLayout = new QHBoxLayout(m_pendingRow);
    m_pendingLayout->setContentsMargins(22, 8, 22, 0);
    m_pendingLayout->setSpacing(8);
    m_pendingLayout->addStretch();
    layout->addWidget(m_pendingRow);

    m_emojiPanel = new EmojiPanel(m_store, this);
    m_emojiPanel->setVisible(false);
    returnFocusOnClose(*m_emojiPanel);
    connect(m_emojiPanel, &EmojiPanel::closeRequested, this, [this] { setShowEmoji(false); });
    layout->addWidget(m_emojiPanel);

    layout->addWidget(makeBlock());

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        // Once however long held: a repeat would send the draft after the voice note it
        // finished.
        connect(shortcut, &QShortcut::activated, this, [this, key] {
            HeldKey::start(key, m_store.clock(), *this);
            send();
        });
    }

    connect(&m_store, &Store::pendingFilesChanged, this, &Composer::updatePendingFiles);
    connect(&m_store, &Store::previewsChanged, this, &Composer::updatePreviews);
    for (auto signal : {&Store::sendingChanged, &Store::uploadingChanged, &Store::draftChanged,
                        &Store::pendingFilesChanged, &Store::selectedChanged})
        connect(&m_store, signal, this, &Composer::updateState);
    connect(m_voice, &VoiceCapture::recordingChanged, this, &Composer::updateState);
    connect(m_voice, &VoiceCapture::secondsChanged, this,
            [this](int seconds) { m_recordingTime->setText(elapsedText(seconds)); });

    updatePendingFiles();
    updateColors();
    updateState();
}

Composer::~Composer() = default;

QWidget* Composer::makeBlock() {
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    // The bubbles, at the trailing end.
    auto* bubbles = new QHBoxLayout;
    bubbles->setContentsMargins(0, 0, 18, 0);
    bubbles->setSpacing(10);
    bubbles->addStretch();
    // The bubbles' titles are shown as they stand, in every language.
    m_locationBubble =
        new ComposerBubble(QStringLiteral("mappin"), QStringLiteral("Location"), true, block);
    m_recordBubble = new HoldBubble(QStringLiteral("mic"), QStringLiteral("Hold to record"),
                                    m_store.clock(), block);
    m_photoBubble =
        new ComposerBubble(QStringLiteral("camera"), QStringLiteral("Photo"), false, block);
    for (ComposerBubble* bubble : {static_cast<ComposerBubble*>(m_locationBubble),
                                   static_cast<ComposerBubble*>(m_recordBubble), m_photoBubble}) {
        keepCaretOnClick(*bubble);
        bubbles->addWidget(bubble, 0, Qt::AlignVCenter);
    }
    column->addLayout(bubbles);
    connect(m_locationBubble, &QAbstractButton::clicked, this, [this] { m_showLocationPicker(); });
    connect(m_photoBubble, &QAbstractButton::clicked, this, [this] { m_store.attachFile(true); });
    connect(m_recordBubble, &HoldBubble::holdChanged, this, &Composer::beginVoice);
    connect(m_recordBubble, &HoldBubble::holdEnded, this, &Composer::finishVoice);

    // The input row: attach, the message field, send.
    auto* input = new QHBoxLayout;
    input->setContentsMargins(10, 8, 10, 8);
    input->setSpacing(8);

    m_attach = new SymbolButton(QStringLiteral("paperclip"), 18);
    m_attach->setToolTip(tableText(u"Attach file"));
    m_attach->setAccessibleName(m_attach->toolTip());
    m_attach->setCursor(Qt::PointingHandCursor);
    keepCaretOnClick(*m_attach);
    m_attachSpinner = new Spinner(16);
    input->addWidget(swapSlot(m_attach, m_attachSpinner, 28));
    connect(m_attach, &QAbstractButton::clicked, this, [this] { m_store.attachFile(false); });

    input->addWidget(makeMessageField(), 1);

    m_send = new SymbolButton(QStringLiteral("arrow.right"), 16);
    m_send->setAccessibleName(tableText(u"Send"));
    m_send->setCursor(Qt::PointingHandCursor);
    keepCaretOnClick(*m_send);
    m_sendSpinner = new Spinner(16);
    m_sendSpinner->setColor(sendTint());
    input->addWidget(swapSlot(m_send, m_sendSpinner, 32));
    connect(m_send, &QAbstractButton::clicked, this, &Composer::send);
    // With the keys on it, Return and Enter send as Space does; once, however long held.
    ButtonKeys::install(*m_send, m_store.clock(), ButtonKeys::Return::Clicks);

    column->addLayout(input);
    return block;
}

QWidget* Composer::makeMessageField() {
    auto* field = new FieldCapsule;
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(4);

    m_draftEdit = new DraftEdit(m_store, field);
    row->addWidget(m_draftEdit, 1, Qt::AlignVCenter);

    m_recordingDisplay = new QWidget(field);
    auto* recording = new QHBoxLayout(m_recordingDisplay);
    recording->setContentsMargins(0, 0, 0, 0);
    recording->setSpacing(6);
    recording->addWidget(new RecordingDot, 0, Qt::AlignVCenter);
    m_recordingTime = new QLabel(elapsedText(0));
    m_recordingTime->setFont(timerFont());
    m_recordingTime->setTextFormat(Qt::PlainText);
    recording->addWidget(m_recordingTime, 0, Qt::AlignVCenter);
    recording->addStretch();
    m_recordingDisplay->setFixedHeight(m_draftEdit->sizeHint().height());
    m_recordingDisplay->hide();
    row->addWidget(m_recordingDisplay, 1, Qt::AlignVCenter);

    m_emojiToggle = new SymbolButton(QStringLiteral("face.smiling"), 18);
    m_emojiToggle->setToolTip(tableText(u"Emoji"));
    m_emojiToggle->setAccessibleName(m_emojiToggle->toolTip());
    m_emojiToggle->setCursor(Qt::PointingHandCursor);
    keepCaretOnClick(*m_emojiToggle);
    row->addWidget(m_emojiToggle, 0, Qt::AlignVCenter);
    connect(m_emojiToggle, &QAbstractButton::clicked, this, [this] { setShowEmoji(!m_showEmoji); });
    return field;
}

void Composer::setShowEmoji(bool shown) {
    if (shown == m_showEmoji)
        return;
    m_showEmoji = shown;
    m_emojiPanel->setVisible(shown);
}

int Composer::emojiPage() const {
    return m_emojiPanel->page();
}

void Composer::send() {
    if (m_voice->recording()) {
        finishVoice();
        return;
    }
    if (!composerCanSend(false, m_store.sending(), m_store.uploading(), m_store.draft(),
                         m_store.pendingFiles().size()))
        return;
    Store* store = &m_store;
    m_store.perform([store] { return store->send(); });
}

void Composer::beginVoice() {
    if (m_voiceSender)
        return;
    if (m_store.sending() || m_store.uploading())
        return;
    if (!m_store.selected())
        return;
    m_voiceSender = m_store.captureVoiceSender();
    m_voice->begin();
}

void Composer::finishVoice() {
    std::optional<Store::VoiceSender> sender = std::exchange(m_voiceSender, std::nullopt);
    Store* store = &m_store;
    m_voice->finish([store, sender = std::move(sender)](QByteArray audio) {
        // The capture runs this only while it, and so the screen and its store, exist.
        if (!sender)
            return;
        store->perform([sender = *sender, audio = std::move(audio)] { return sender(audio); });
    });
}

void Composer::removeFile(qint64 file) {
    QList<Row> remaining;
    for (const Row& pending : m_store.pendingFiles()) {
        if (pending.id() != file)
            remaining.append(pending);
    }
    m_store.setPendingFiles(std::move(remaining));
    m_store.removePreview(file);
}

void Composer::updatePendingFiles() {
    const QList<Row>& files = m_store.pendingFiles();
    bool same = files.size() == m_chips.size();
    for (qsizetype i = 0; same && i < files.size(); ++i)
        same = m_chips.at(i)->file().value() == files.at(i).value();
    // The keys on a remove button stay in the row: on the chip that takes its place, else in
    // the field.
    qsizetype keysAt = -1;
    if (!same) {
        for (qsizetype i = 0; i < m_chips.size(); ++i) {
            if (m_chips.at(i)->removeButton()->hasFocus())
                keysAt = i;
        }
        if (keysAt >= 0 && m_draftEdit->isVisible())
            m_draftEdit->setFocus(Qt::OtherFocusReason);
        qDeleteAll(m_chips);
        m_chips.clear();
        for (const Row& file : files) {
            auto* chip = new PendingFileChip(file, m_pendingRow);
            keepCaretOnClick(*chip->removeButton());
            // Held, Space removes this file alone, not the next ones the keys move on to.
            ButtonKeys::install(*chip->removeButton(), m_store.clock(), ButtonKeys::Return::Passes);
            connect(chip, &PendingFileChip::removeRequested, this, &Composer::removeFile);
            m_pendingLayout->insertWidget(m_pendingLayout->count() - 1, chip);
            chip->show();
            m_chips.append(chip);
        }
        orderChips();
        updatePreviews();
    }
    m_pendingRow->setVisible(!files.isEmpty());
    if (keysAt >= 0 && !m_chips.isEmpty())
        m_chips.at(std::min(keysAt, m_chips.size() - 1))
            ->removeButton()
            ->setFocus(Qt::TabFocusReason);
}

void Composer::orderChips() {
    // New widgets join the end of the window's Tab chain; the chips' remove buttons belong where
    // the chips stand, after what comes before the composer and before its other stops.
    QWidget* before = m_pendingRow->previousInFocusChain();
    while (before != m_pendingRow && !(before->focusPolicy() & Qt::TabFocus))
        before = before->previousInFocusChain();
    if (before == m_pendingRow)
        return;
    for (PendingFileChip* chip : std::as_const(m_chips)) {
        QWidget::setTabOrder(before, chip->removeButton());
        before = chip->removeButton();
    }
}

void Composer::updatePreviews() {
    const QHash<qint64, QImage>& previews = m_store.previews();
    for (PendingFileChip* chip : std::as_const(m_chips))
        chip->setPreview(previews.value(chip->file().id()));
}

void Composer::updateState() {
    const bool sending = m_store.sending();
    const bool uploading = m_store.uploading();
    const bool recording = m_voice->recording();

    if (recording) {
        m_recordingTime->setText(elapsedText(m_voice->seconds()));
        const bool hadFocus = m_draftEdit->hasFocus();
        m_recordingDisplay->show();
        m_draftEdit->hide();
        // The keys stay with the composer while the field is away.
        if (hadFocus)
            setFocus(Qt::OtherFocusReason);
    } else {
        m_recordingDisplay->hide();
        m_draftEdit->show();
        if (hasFocus())
            m_draftEdit->setFocus(Qt::OtherFocusReason);
    }

    // A control with the keys that turns disabled while its work runs (a send from the send
    // button, a note held by the keys) would pass them on down the window: they go to the field,
    // where the person writes on.
    const auto enable = [this](QWidget* control, bool enabled) {
        if (!enabled && control->hasFocus() && m_draftEdit->isVisible())
            m_draftEdit->setFocus(Qt::OtherFocusReason);
        control->setEnabled(enabled);
    };
    for (QWidget* bubble :
         {static_cast<QWidget*>(m_locationBubble), static_cast<QWidget*>(m_recordBubble),
          static_cast<QWidget*>(m_photoBubble)})
        enable(bubble, !sending);
    for (PendingFileChip* chip : std::as_const(m_chips))
        enable(chip->removeButton(), !sending);

    enable(m_attach, !uploading && !sending && m_store.pendingFiles().size() < maximumPendingFiles);
    showInSlot(uploading ? static_cast<QWidget*>(m_attachSpinner) : m_attach);

    enable(m_send, composerCanSend(recording, sending, uploading, m_store.draft(),
                                   m_store.pendingFiles().size()));
    showInSlot(sending ? static_cast<QWidget*>(m_sendSpinner) : m_send);
    updateColors();
}

void Composer::updateColors() {
    const ColorScheme scheme = colorSchemeOf(palette());
    const QColor ink = chat_palette::composerInk(scheme);
    m_attach->setColor(dimmedUnless(m_attach->isEnabled(), ink));
    m_emojiToggle->setColor(ink);
    m_send->setColor(dimmedUnless(m_send->isEnabled(), sendTint()));
    m_attachSpinner->setColor(ink);
}

void Composer::focusInEvent(QFocusEvent* event) {
    // The focus given to the composer as a whole goes on to the text field. The composer is
    // no stop of its own in the Tab chain (a focus proxy would be one, and would send Tab
    // from above straight past the buttons before the field).
    if (m_draftEdit->isVisible())
        m_draftEdit->setFocus(event->reason());
    else
        QWidget::focusInEvent(event);
}

void Composer::keyPressEvent(QKeyEvent* event) {
    // Escape closes the emoji panel wherever in the composer the keys are, also when the panel
    // was opened with the mouse and the caret stayed in the text field.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_showEmoji) {
        setShowEmoji(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void Composer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateColors();
}

} // namespace nerio
