/*
 * Builds the conversation screen as a column of header, message list and composer, and routes the
 * header's signals to calls and sheets. Both sheets follow one pattern: a guarded pointer is the
 * shown state, opening makes a new dialog, and closing clears the pointer before the dialog is
 * deleted. The composer is handed the opener of the location sheet, and the chosen position comes
 * back through sendLocation() to the store.
 */
#include "chat_view.h"

#include "chat_header.h"
#include "chat_info_sheet.h"
#include "chat_palette.h"
#include "composer.h"
#include "conversation_facts.h"
#include "message_list.h"
#include "message_menu.h"
#include "controls/focus_return.h"
#include "controls/screen_fit.h"
#include "platform/call_windows.h"
#include "store/store.h"

#include <QDialog>
#include <QPainter>
#include <QVBoxLayout>

namespace nerio {

namespace {

// The composer's place below the list, on the conversation's page colour.
class ComposerArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), chat_palette::pageFill(colorSchemeOf(palette())));
    }
};

} // namespace

// Members initialise in declaration order: m_menu takes *m_messages and m_composerLayout is laid
// on m_composerArea, so those two must stay declared before their users.
ChatView::ChatView(Store& store, ScreenDependencies screens, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_screens(screens)
    , m_compact(compact)
    , m_header(new ChatHeader(store, compact, this))
    , m_messages(new MessageList(store, this))
    , m_menu(new MessageMenu(store, *m_messages, this))
    , m_composerArea(new ComposerArea(this))
    , m_composerLayout(new QVBoxLayout(m_composerArea)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_messages, 1);
    layout->addWidget(m_composerArea);
    m_composerLayout->setContentsMargins(0, 0, 0, 0);
    m_composerLayout->setSpacing(0);

    connect(m_header, &ChatHeader::infoRequested, this, [this] { setShowInfo(true); });
    connect(m_header, &ChatHeader::infoToggled, this, [this] { setShowInfo(!showInfo()); });
    connect(m_header, &ChatHeader::callRequested, this, &ChatView::placeCall);
    connectMessageMenu();

    // Made without a parent: adding it to the layout in setComposer() makes it a child of
    // m_composerArea.
    setComposer(new Composer(store, m_screens.voiceRecorder, [this] { setShowLocation(true); }));
}

ChatView::~ChatView() = default;

void ChatView::setCompact(bool compact) {
    m_compact = compact;
    m_header->setCompact(compact);
    m_messages->setCompact(compact);
}

QString ChatView::title() const {
    return conversationTitle(m_store);
}

bool ChatView::groupChat() const {
    return isGroupChat(m_store);
}

void ChatView::placeCall(const QString& kind) {
    const std::optional<qint64> conversation = m_store.selected();
    if (!conversation || groupChat() || m_store.sessionToken().isEmpty())
        return;
    const std::optional<Row> peer = chatPeer(m_store);
    // A missing peer row does not stop the call; the window then opens with an empty avatar
    // address.
    const QString peerAvatar = peer ? peer->string(u"avatar_url") : QString();
    m_screens.callWindows.open(m_store.sessionToken(), *conversation, kind, title(), peerAvatar,
                               0);
}

void ChatView::setShowInfo(bool shown) {
    if (shown == showInfo())
        return;
    if (!shown) {
        ChatInfoSheet* sheet = m_infoSheet;
        // Cleared before close(), which can emit finished while it runs: the handler connected
        // below then finds no match and leaves the deletion to this branch.
        m_infoSheet = nullptr;
        sheet->close();
        sheet->deleteLater();
        return;
    }
    auto* sheet = new ChatInfoSheet(m_store, this);
    m_infoSheet = sheet;
    // Done, Escape and the window's own close all end here.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Holds only when the sheet ended by itself. A sheet already replaced by a newer one must
        // not clear the newer one's pointer.
        if (m_infoSheet == sheet) {
            m_infoSheet = nullptr;
            sheet->deleteLater();
        }
    });
    returnFocusOnClose(*sheet);
    fitToScreen(*sheet);
    sheet->open();
}

void ChatView::setLocationPickerFactory(LocationPickerFactory factory) {
    m_locationPicker = std::move(factory);
}

void ChatView::setShowLocation(bool shown) {
    if (shown == showLocation())
        return;
    if (!shown) {
        QDialog* sheet = m_locationSheet;
        m_locationSheet = nullptr;
        sheet->close();
        sheet->deleteLater();
        return;
    }
    // Without a factory, or when it returns null, nothing opens and showLocation() stays false.
    if (!m_locationPicker)
        return;
    QDialog* sheet = m_locationPicker(
        this, [this](double latitude, double longitude) { sendLocation(latitude, longitude); });
    if (!sheet)
        return;
    m_locationSheet = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_locationSheet == sheet) {
            m_locationSheet = nullptr;
            sheet->deleteLater();
        }
    });
    returnFocusOnClose(*sheet);
    fitToScreen(*sheet);
    sheet->open();
}

void ChatView::sendLocation(double latitude, double longitude) {
    // The picker's own callback leads here, so the sheet is still running code; closing it uses
    // deleteLater(), which keeps it alive until that callback has returned.
    setShowLocation(false);
    // The task captures the store instead of the view, so it does not depend on the view still
    // existing when it runs.
    Store* store = &m_store;
    m_store.perform([store, latitude, longitude] {
        return store->send(latitude, longitude, std::nullopt, std::nullopt, false);
    });
}

void ChatView::focusComposer() {
    // A Composer passes this focus on to its text field, or keeps it while a recording hides the
    // field.
    if (m_composer)
        m_composer->setFocus(Qt::OtherFocusReason);
}

void ChatView::setComposer(QWidget* composer) {
    // Deleting a widget also takes it out of its layout, so the old and new composers never share
    // the column. Null leaves the area empty.
    delete m_composer;
    m_composer = composer;
    if (composer)
        m_composerLayout->addWidget(composer);
}

} // namespace nerio
