#include "message_menu.h"

#include "chat_palette.h"
#include "controls/appearance.h"
#include "controls/focus_return.h"
#include "controls/screen_fit.h"
#include "controls/table_text.h"
#include "message_content.h"
#include "message_list.h"
#include "message_list_view.h"
#include "store/store.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace nerio {

namespace {

// The contrast a control's boundary needs against what surrounds it to be seen.
constexpr qreal visibleEdgeContrast = 3.0;

// The message menu with an edge that shows against the conversation's page in either scheme:
// in the dark one the style's menu fill and frame are all but the page's own colour.
class EdgedMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void paintEvent(QPaintEvent* event) override {
        QMenu::paintEvent(event);
        QPainter painter(this);
        painter.setPen(MessageMenu::edgeColor(palette()));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

QColor MessageMenu::edgeColor(const QPalette& palette) {
    // A faint text colour, moved as far as it takes to stand out against the page the
    // menu opens over and against the menu's own fill.
    QColor ink = primaryForeground(palette);
    ink.setAlphaF(0.35f);
    return readableInk(ink,
                       {chat_palette::pageFill(colorSchemeOf(palette)),
                        palette.color(QPalette::Base), palette.color(QPalette::Window)},
                       visibleEdgeContrast);
}

MessageMenu::MessageMenu(Store& store, MessageList& list, QWidget* parent)
    : QObject(parent)
    , m_store(store)
    , m_list(list)
    , m_host(parent)
    , m_conversation(store.selected()) {
    connect(&store, &Store::selectedChanged, this, &MessageMenu::conversationChanged);
}

MessageMenu::~MessageMenu() {
    delete m_menu;
}

const ChatMessage* MessageMenu::find(qint64 message) const {
    return m_store.messages().find(message);
}

QMenu* MessageMenu::menuFor(const ChatMessage& message, QWidget* parent) {
    auto* menu = new EdgedMenu(parent);
    const qint64 id = message.id;
    if (!copyableText(message).isEmpty()) {
        QAction* copy = menu->addAction(tableText(u"Copy"));
        copy->setObjectName(QStringLiteral("copy"));
        const ChatMessage copied = message;
        connect(copy, &QAction::triggered, this, [this, copied] { this->copy(copied); });
    }
    QAction* select = menu->addAction(tableText(m_selected.contains(id) ? u"Deselect" : u"Select"));
    select->setObjectName(QStringLiteral("select"));
    connect(select, &QAction::triggered, this, [this, id] { toggleSelection(id); });
    if (m_store.user() && m_store.user()->id() == message.sender) {
        QAction* remove = menu->addAction(tableText(u"Delete"));
        remove->setObjectName(QStringLiteral("delete"));
        connect(remove, &QAction::triggered, this, [this, id] { deleteMessage(id); });
    }
    if (!m_selected.isEmpty()) {
        QAction* removeSelected = menu->addAction(tableText(u"Delete selected"));
        removeSelected->setObjectName(QStringLiteral("deleteSelected"));
        connect(removeSelected, &QAction::triggered, this, &MessageMenu::deleteSelected);
    }
    return menu;
}

QRect MessageMenu::bubbleOnScreen(qint64 message) const {
    const QRect content = m_list.view().contentRect(message);
    if (content.isEmpty())
        return {};
    return {m_list.view().viewport()->mapToGlobal(content.topLeft()), content.size()};
}

void MessageMenu::openPopover(qint64 message) {
    const QRect bubble = bubbleOnScreen(message);
    if (bubble.isEmpty())
        return;
    QWidget* viewport = m_list.view().viewport();
    // The free side of a row is beside the bubble: a bubble leans to its own side.
    const bool onRight = bubble.center().x() > viewport->mapToGlobal(viewport->rect().center()).x();
    const QRect screen = availableScreenArea(viewport);
    m_menuMessage = message;
    QMenu* menu = show(message, [&](const QMenu& shown) {
        return popoverPosition(bubble, shown.sizeHint(), screen, onRight);
    });
    if (!menu) {
        m_menuMessage.reset();
        return;
    }
    // Dismissed from outside: the popover's message is no longer the menu's.
    connect(menu, &QMenu::aboutToHide, this, [this, message] {
        if (m_menuMessage == message)
            m_menuMessage.reset();
    });
}

void MessageMenu::openContextMenu(qint64 message, const QPoint& globalPosition) {
    show(message, [globalPosition](const QMenu&) { return globalPosition; });
}

void MessageMenu::openUnderBubble(qint64 message) {
    const QRect bubble = bubbleOnScreen(message);
    if (bubble.isEmpty())
        return;
    // Qt turns a right-to-left menu towards the left only at the mouse pointer; from the
    // keyboard it is placed here.
    const QRect screen = availableScreenArea(m_list.view().viewport());
    show(message, [&](const QMenu& menu) {
        return popoverPosition(bubble, menu.sizeHint(), screen, menu.isRightToLeft());
    });
}

QPoint MessageMenu::popoverPosition(const QRect& bubble, QSize menu, const QRect& screen,
                                    bool onRight) {
    // Room for the arrow of a popover between the bubble and the menu.
    constexpr int gap = 6;
    int x = onRight ? bubble.right() + 1 - menu.width() : bubble.left();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - menu.width()));
    int y = bubble.bottom() + 1 + gap;
    if (y + menu.height() > screen.bottom() + 1) {
        const int above = bubble.top() - gap - menu.height();
        y = above >= screen.top() ? above : screen.bottom() + 1 - menu.height();
    }
    return {x, std::max(y, screen.top())};
}

QMenu* MessageMenu::show(qint64 message, const std::function<QPoint(const QMenu& menu)>& place) {
    const ChatMessage* shown = find(message);
    if (!shown)
        return nullptr;
    closeMenu();
    QMenu* menu = menuFor(*shown, m_host);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    returnFocusOnClose(*menu);
    m_menu = menu;
    menu->popup(place(*menu));
    return menu;
}

void MessageMenu::closeMenu() {
    if (QMenu* menu = m_menu) {
        m_menu = nullptr;
        menu->close();
    }
}

void MessageMenu::copy(const ChatMessage& message) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(copyableText(message));
    m_menuMessage.reset();
}

void MessageMenu::toggleSelection(qint64 message) {
    QSet<qint64> selected = m_selected;
    if (!selected.remove(message))
        selected.insert(message);
    m_menuMessage.reset();
    setSelected(std::move(selected));
}

void MessageMenu::deleteMessage(qint64 message) {
    m_menuMessage.reset();
    QSet<qint64> selected = m_selected;
    selected.remove(message);
    setSelected(std::move(selected));
    Store* store = &m_store;
    m_store.perform([store, message] { return store->deleteMessage(message); });
}

void MessageMenu::deleteSelected() {
    QList<qint64> own;
    const std::optional<Row>& user = m_store.user();
    for (const qint64 id : std::as_const(m_selected)) {
        const ChatMessage* message = find(id);
        if (message && user && message->sender == user->id())
            own.append(id);
    }
    m_menuMessage.reset();
    QSet<qint64> selected = m_selected;
    for (const qint64 id : std::as_const(own))
        selected.remove(id);
    setSelected(std::move(selected));
    Store* store = &m_store;
    for (const qint64 id : std::as_const(own))
        m_store.perform([store, id] { return store->deleteMessage(id); });
}

void MessageMenu::setSelected(QSet<qint64> selected) {
    if (selected == m_selected)
        return;
    m_selected = std::move(selected);
    emit selectionChanged(m_selected);
}

void MessageMenu::conversationChanged() {
    if (m_store.selected() == m_conversation)
        return;
    m_conversation = m_store.selected();
    // Nothing picked in one conversation may be deleted from another.
    closeMenu();
    m_menuMessage.reset();
    setSelected({});
}

} // namespace nerio
