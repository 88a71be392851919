/*
 * Lays out the column and wires its controls to the store and to the filter held by the list
 * state. Input goes outward: typing sets the filter's query, the switch flips its archive flag,
 * and opening a row asks the store to choose that conversation. Changes come back as signals of
 * the filter model. Insertions, removals, moves and layout changes run between a saved and a
 * restored scroll position, and they restart a zero-delay timer after which names are requested
 * for the rows on screen. The constructor calls the update methods once itself, since signals
 * report only later changes.
 */
#include "conversation_list.h"

#include "controls/appearance.h"
#include "controls/focus_return.h"
#include "controls/focus_ring.h"
#include "controls/row_keys.h"
#include "controls/search_input.h"
#include "controls/symbol_view.h"
#include "controls/symbols.h"
#include "controls/tab_stop.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "conversation_delegate.h"
#include "conversation_list_state.h"
#include "conversation_list_view.h"
#include "services/localization.h"
#include "store/store.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace nerio {

namespace {

constexpr int headerInset = 18;
constexpr int columnSpacing = 18;
constexpr int switchInset = 22;
// Room around the archive switch's content for its keyboard focus ring.
constexpr int ringRoom = 4;
constexpr int emptyInset = 24;

// A plain button made of a symbol and a title, drawn in the text colour.
class LabelButton : public QAbstractButton {
public:
    explicit LabelButton(QWidget* parent)
        : QAbstractButton(parent) {
        // sizeHint() measures the title with this font, so it is set before the button is laid
        // out.
        setFont(styleFont(TextStyle::Body));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    // A repaint is enough here: every symbol is drawn in the same square, so the size hint does
    // not depend on it.
    void setSymbol(const QString& symbol) {
        m_symbol = symbol;
        update();
    }
    QString symbol() const { return m_symbol; }

    // For a title 90 wide in a font 17 high this gives 15 + 7 + 90 + 8 = 120 by 17 + 4 + 8 = 29.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(glyph + gap + metrics.horizontalAdvance(text()) + 2 * ringRoom,
                     std::max(glyph, metrics.height()) + 4 + 2 * ringRoom);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Painted before the opacity drops, so the ring keeps its full strength while the button
        // is pressed.
        paintFocusRing(painter, *this, ringRadius);
        if (isDown())
            painter.setOpacity(0.6);
        const QColor color = primaryForeground(palette());
        const QRect content = rect().adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
        // Positions are worked out left to right and then mirrored within the whole button. In a
        // button 120 wide the symbol starts at 4, or at 120 - 4 - 15 = 101 when the layout runs
        // right to left.
        const QRect glyphBox = QStyle::visualRect(
            layoutDirection(), rect(),
            QRect(content.left(), content.top() + (content.height() - glyph) / 2, glyph, glyph));
        paintSymbol(painter, directedSymbol(m_symbol, layoutDirection()), QRectF(glyphBox), color);
        const QRect textBox =
            QStyle::visualRect(layoutDirection(), rect(), content.adjusted(glyph + gap, 0, 0, 0));
        painter.setPen(color);
        painter.drawText(
            textBox,
            int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)) |
                Qt::TextSingleLine,
            text());
    }

private:
    static constexpr int glyph = 15;
    static constexpr int gap = 7;
    static constexpr qreal ringRadius = 8;
    QString m_symbol;
};

} // namespace

ConversationList::ConversationList(Store& store, ConversationListState& state, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_state(state)
    , m_search(new SearchInput(QStringLiteral("Search conversations"), this))
    , m_newConversation(new SymbolButton(QStringLiteral("square.and.pencil"), 18, this))
    , m_archiveSwitch(new LabelButton(this))
    , m_list(new ConversationListView(this))
    , m_delegate(new ConversationDelegate(this))
    , m_empty(new QLabel(this))
    , m_visibleRows(new QTimer(this)) {
    m_newConversation->setFixedSize(36, 36);
    m_newConversation->setCursor(Qt::PointingHandCursor);

    // Set before the connections to the filter below: slots run in the order they were connected,
    // so the view has taken in a change of rows before this class reacts to it.
    m_list->setModel(&m_state.filter());
    const QAbstractItemModel* rows = &m_state.filter();
    // These are the signals after which the list can turn out to be empty; an insertion cannot
    // empty it.
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &ConversationList::keepFocusInSight);
    connect(rows, &QAbstractItemModel::modelReset, this, &ConversationList::keepFocusInSight);
    connect(rows, &QAbstractItemModel::layoutChanged, this, &ConversationList::keepFocusInSight);
    tabStopWhileFilled(*m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    // The open conversation is model data, set from the store and read through SelectedRole, so
    // the view keeps no selection of its own.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // restoreScrollPosition() adds pixel distances to the scroll bar's value, which is only right
    // while the bar counts pixels and not rows.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, the view would get mouse moves only while a button is held down.
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Neither the viewport nor the list fills its background, so the page colour painted by
    // paintEvent() shows behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    // A taller viewport can uncover rows that have not been asked for yet; eventFilter() catches
    // that.
    m_list->viewport()->installEventFilter(this);
    customScroll(m_list);

    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(emptyInset, emptyInset, emptyInset, emptyInset);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(headerInset, headerInset, headerInset, 0);
    header->setSpacing(10);
    header->addWidget(m_search, 1);
    header->addWidget(m_newConversation);

    auto* switchRow = new QHBoxLayout;
    // The switch's own room for its focus ring reaches into the inset.
    switchRow->setContentsMargins(switchInset - ringRoom, 0, switchInset - ringRoom, 0);
    switchRow->addWidget(m_archiveSwitch, 0, Qt::AlignLeading);
    switchRow->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(columnSpacing);
    column->addLayout(header);
    column->addLayout(switchRow);
    // A hidden label takes no room in the layout, so the list follows the switch directly once
    // there are conversations.
    column->addWidget(m_empty);
    column->addWidget(m_list, 1);

    ConversationFilter& filter = m_state.filter();
    // The state can outlive this column, so a new column shows the query still in force. Filled in
    // before the connection below, the text is not sent back to the filter.
    m_search->setText(filter.query());
    connect(m_search, &SearchInput::textChanged, &filter, &ConversationFilter::setQuery);
    connect(m_newConversation, &QAbstractButton::clicked, this,
            [this] { m_store.setSection(QStringLiteral("Contacts")); });
    // Switching in either direction also closes the open conversation. The caption is not touched
    // here: archiveOpenChanged brings applyTexts(), which also covers a flag changed from
    // elsewhere.
    connect(m_archiveSwitch, &QAbstractButton::clicked, this, [this] {
        ConversationFilter& filter = m_state.filter();
        filter.setArchiveOpen(!filter.archiveOpen());
        m_store.setSelected(std::nullopt);
    });
    connect(&filter, &ConversationFilter::archiveOpenChanged, this, &ConversationList::applyTexts);

    RowKeys& keys = RowKeys::install(
        *m_list,
        [this](const QModelIndex& index) {
            m_store.choose(index.data(ConversationListModel::IdRole).toLongLong());
        },
        RowKeys::Space::Opens, RowKeys::Click::Opens, m_store.clock());
    keys.setMenu([this](const QModelIndex&, const QRect& row) { openMenuAtRow(row); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &ConversationList::openContextMenu);
    // An item view paints its rows on the viewport, so that is the widget to update. update() has
    // several overloads, and the one without arguments is picked.
    connect(m_delegate, &ConversationDelegate::pictureArrived, m_list->viewport(),
            qOverload<>(&QWidget::update));

    // Names are asked for once the rows on screen are known: after scrolling, resizing and
    // every change of the rows.
    m_visibleRows->setSingleShot(true);
    // With an interval of 0 the timeout waits until control is back in the event loop. Starting a
    // running timer only restarts it, so a refresh with 20 dataChanged signals ends in one pass
    // over the rows.
    m_visibleRows->setInterval(0);
    connect(m_visibleRows, &QTimer::timeout, this, &ConversationList::resolveVisibleNames);
    // Taking no arguments, it fits signals with different parameters.
    const auto lookAgain = [timer = m_visibleRows] {
        timer->start();
    };
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, lookAgain);
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, lookAgain);
    connect(&filter, &QAbstractItemModel::rowsInserted, this, lookAgain);
    connect(&filter, &QAbstractItemModel::rowsRemoved, this, lookAgain);
    connect(&filter, &QAbstractItemModel::rowsMoved, this, lookAgain);
    connect(&filter, &QAbstractItemModel::layoutChanged, this, lookAgain);
    connect(&filter, &QAbstractItemModel::modelReset, this, lookAgain);
    connect(&filter, &QAbstractItemModel::dataChanged, this, lookAgain);

    // Each signal before a change is paired with the one after it, so an anchor spans a single
    // change. A model reset has no pair here, and the position is not carried across it.
    connect(&filter, &QAbstractItemModel::rowsAboutToBeInserted, this,
            &ConversationList::holdScrollPosition);
    connect(&filter, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &ConversationList::holdScrollPosition);
    connect(&filter, &QAbstractItemModel::rowsAboutToBeMoved, this,
            &ConversationList::holdScrollPosition);
    connect(&filter, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &ConversationList::holdScrollPosition);
    connect(&filter, &QAbstractItemModel::rowsInserted, this,
            &ConversationList::restoreScrollPosition);
    connect(&filter, &QAbstractItemModel::rowsRemoved, this,
            &ConversationList::restoreScrollPosition);
    connect(&filter, &QAbstractItemModel::rowsMoved, this,
            &ConversationList::restoreScrollPosition);
    connect(&filter, &QAbstractItemModel::layoutChanged, this,
            &ConversationList::restoreScrollPosition);

    connect(&m_store, &Store::conversationsChanged, this, &ConversationList::followConversations);
    followConversations();
    setCompact(false);
    applyTexts();
    applyColors();
}

ConversationList::~ConversationList() = default;

void ConversationList::setCompact(bool compact) {
    if (compact) {
        // setFixedWidth() sets both the minimum and the maximum to the wide width, so both must be
        // lifted before the layout can stretch the column.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    } else {
        setFixedWidth(wideWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

QMenu* ConversationList::menuAt(const QPoint& position) {
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return nullptr;
    // The id is read now and kept by value. Rows may move or go while the menu is open, and an
    // index kept until then could point at another conversation.
    const qint64 conversation = index.data(ConversationListModel::IdRole).toLongLong();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setLayoutDirection(layoutDirection());
    returnFocusOnClose(*menu);
    const QString title =
        m_state.filter().archiveOpen() ? localized(u"Unarchive") : localized(u"Archive");
    connect(menu->addAction(title), &QAction::triggered, this,
            [this, conversation] { m_state.toggleArchived(conversation); });
    return menu;
}

// For a scroll area the requested position is in viewport coordinates, so it is mapped from the
// viewport and not from the list. popup() returns at once, which hands the caller a menu that is
// still open.
QMenu* ConversationList::openContextMenu(const QPoint& position) {
    QMenu* menu = menuAt(position);
    if (menu)
        menu->popup(m_list->viewport()->mapToGlobal(position));
    return menu;
}

QMenu* ConversationList::openMenuAtRow(const QRect& row) {
    QMenu* menu = menuAt(row.center());
    if (!menu)
        return nullptr;
    // Qt turns a right-to-left menu leftwards only where it opens at the mouse pointer.
    QPoint at = m_list->viewport()->mapToGlobal(row.center());
    // With the row's middle at x = 500 and a menu 180 wide, the left edge goes to 320 and the menu
    // ends at 500.
    if (menu->isRightToLeft())
        at.rx() -= menu->sizeHint().width();
    menu->popup(at);
    return menu;
}

// Looks at the store's whole list, not at the filtered rows: a search without matches does not
// bring up the label.
void ConversationList::followConversations() {
    m_empty->setVisible(m_store.conversations().isEmpty());
}

// Walks down from the topmost visible row and ends at the first row outside the viewport, or past
// the last one, where the sibling index is invalid. Calling it often is cheap, as the state limits
// how soon a name is asked for again.
void ConversationList::resolveVisibleNames() {
    const QRect visible = m_list->viewport()->rect();
    if (!m_list->isVisible() || visible.isEmpty())
        return;
    for (QModelIndex index = m_list->indexAt(visible.topLeft()); index.isValid();
         index = index.siblingAtRow(index.row() + 1)) {
        // With rows 60 high and the list scrolled by 30, a viewport 200 high shows rows 0 to 3;
        // row 4 starts at 210 and ends the walk.
        if (!m_list->visualRect(index).intersects(visible))
            break;
        m_state.resolveName(index.data(ConversationListModel::IdRole).toLongLong());
    }
}

void ConversationList::holdScrollPosition() {
    // At the very top nothing is held, so rows inserted there come into sight. An anchor already
    // taken stays, because it describes the place before the change began.
    if (m_anchor || m_list->verticalScrollBar()->value() == 0)
        return;
    const QModelIndex top = m_list->indexAt(QPoint(m_list->viewport()->width() / 2, 0));
    if (!top.isValid())
        return;
    // The id survives renumbering, which a row number would not. The top is negative when the row
    // is partly scrolled out, for example -20.
    m_anchor = ScrollAnchor{top.data(ConversationListModel::IdRole).toLongLong(),
                            m_list->visualRect(top).top()};
}

void ConversationList::restoreScrollPosition() {
    // Taken out before any early return, so that no old anchor blocks holdScrollPosition() at the
    // next change.
    const std::optional<ScrollAnchor> anchor = std::exchange(m_anchor, std::nullopt);
    if (!anchor)
        return;
    ConversationListState& state = m_state;
    const int source = state.model().rowOf(anchor->conversation);
    // A conversation that has left the model gives row -1 and one hidden by the filter has no
    // mapped row. Both end as an invalid index, and the scroll position stays as the view left it.
    const QModelIndex row = state.filter().mapFromSource(state.model().index(source));
    if (!row.isValid())
        return;
    // The view lays its rows out later by itself; the anchor needs their new places now.
    m_list->doItemsLayout();
    QScrollBar* bar = m_list->verticalScrollBar();
    // With an anchor at -20 and a row 60 high inserted above, the anchored row now lies at 40. A
    // bar at 300 goes to 300 + 40 + 20 = 360, which puts the row back at -20.
    bar->setValue(bar->value() + m_list->visualRect(row).top() - anchor->top);
}

void ConversationList::keepFocusInSight() {
    // The model here is the filter, so the list also counts as empty when its last shown row is
    // archived while the store still holds conversations.
    if (!m_list->hasFocus() || m_list->model()->rowCount() > 0 || !m_archiveSwitch->isVisible())
        return;
    // An empty list shows no focus: the switch beside it takes it, ringed when the keys had it.
    m_archiveSwitch->setFocus(showsFocusRing(*m_list) ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

bool ConversationList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        m_visibleRows->start();
    // The base class does not consume the event, so the viewport still handles its own resize and
    // show.
    return QWidget::eventFilter(watched, event);
}

void ConversationList::applyTexts() {
    // The member is declared as a plain QAbstractButton, but the constructor makes it a
    // LabelButton and nothing replaces it, so the cast holds.
    auto* button = static_cast<LabelButton*>(m_archiveSwitch);
    const bool archive = m_state.filter().archiveOpen();
    button->setText(archive ? localized(u"Back to chats") : localized(u"Archived chats"));
    button->setSymbol(archive ? QStringLiteral("chevron.left") : QStringLiteral("archivebox"));
    button->updateGeometry();
    m_newConversation->setToolTip(localized(u"New conversation"));
    m_newConversation->setAccessibleName(localized(u"New conversation"));
    m_empty->setText(localized(u"No conversations yet"));
    m_list->viewport()->update(); // the rows' kind lines
}

void ConversationList::applyColors() {
    m_newConversation->setColor(primaryForeground(palette()));
    // Starts from the label's own palette so that only the text colour changes. Setting it sends a
    // palette change to the label, not to this widget, so applyColors() is not entered again.
    QPalette emptyPalette = m_empty->palette();
    emptyPalette.setColor(QPalette::WindowText, secondaryForeground(palette()));
    m_empty->setPalette(emptyPalette);
}

void ConversationList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    else if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

void ConversationList::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

} // namespace nerio
