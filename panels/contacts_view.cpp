/*
 * Searches for people while the user types and creates a conversation with the one that is opened.
 * Typing and showing the page both lead to restartSearch(), which waits 250 ms before search()
 * asks the store; hiding the page cancels the wait. The results arrive through the store's
 * contactsChanged signal, on which showContacts() refills the model. The delegate draws rows of
 * one common height and takes their pictures from the shared image loader.
 */
#include "contacts_view.h"

#include "controls/appearance.h"
#include "controls/avatar.h"
#include "controls/focus_ring.h"
#include "controls/image_loader.h"
#include "controls/row_keys.h"
#include "controls/search_input.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "services/visible_text.h"
#include "store/store.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace nerio {

namespace {

constexpr int avatarSide = 42;
constexpr int rowPadding = 8;
constexpr int columnSpacing = 14;
constexpr int lineSpacing = 2;
constexpr int rowGap = 4; // below every row
constexpr std::chrono::milliseconds searchDelay{250};

// The avatar of a row as the Avatar control draws it: the loaded picture, or the initial on
// a tinted square, in a rounded square.
void paintRowAvatar(QPainter& painter, const QRectF& box, const QString& name, const QString& path,
                    const QPalette& palette) {
    QPixmap picture;
    // There are three outcomes. With nothing cached, a load starts and the initial is drawn for
    // now. A cached null image also gives the initial, but is not requested again. A real image is
    // fitted to the box in device pixels, so a box of 42 on a screen with ratio 2 gets 84 by 84.
    if (const std::optional<QUrl> url = avatarUrl(path)) {
        const std::optional<QImage> image = ImageLoader::shared().cached(*url);
        if (!image)
            ImageLoader::shared().load(*url);
        else if (!image->isNull())
            picture = coverPixmap(*image, (box.size() * painter.device()->devicePixelRatioF())
                                              .toSize());
    }
    paintAvatar(painter, box, name, picture, colorSchemeOf(palette));
}

} // namespace

// Equality covers the whole value, so a new name or picture address makes a contact with the same
// id count as changed.
ContactsModel::ContactsModel(QObject* parent)
    : KeyedListModel<Row, qint64>([](const Row& row) { return row.id(); },
                                  [](const Row& a, const Row& b) { return a.value() == b.value(); },
                                  parent) {}

// The loader is shared, so a picture requested elsewhere repaints this list too. The viewport is
// the receiver, which ends the connection when the viewport is destroyed.
ContactDelegate::ContactDelegate(QListView* view)
    : QStyledItemDelegate(view)
    , m_view(view) {
    // A picture that arrives repaints the rows.
    connect(&ImageLoader::shared(), &ImageLoader::loaded, view->viewport(),
            qOverload<>(&QWidget::update));
}

// Ignores the index, because all rows must be equally high for the list's uniform item sizes. With
// text lines of 18 and 17, the text needs 18 + 2 + 17 = 37, so the avatar's 42 decides and the row
// is 42 + 16 + 4 = 62.
QSize ContactDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    const int text = QFontMetrics(styleFont(TextStyle::Headline)).height() + lineSpacing +
                     QFontMetrics(styleFont(TextStyle::Body)).height();
    return {m_view->viewport()->width(), std::max(avatarSide, text) + 2 * rowPadding + rowGap};
}

// Undoes what sizeHint() added: a row 62 high loses 8 at the top and 8 + 4 at the bottom, which
// leaves 42 for the avatar.
RowParts ContactDelegate::parts(const QStyleOptionViewItem& option) {
    const QRect row =
        option.rect.adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding - rowGap);
    return RowParts::place(option.direction, row, QSize(avatarSide, avatarSide), columnSpacing);
}

void ContactDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const Row& contact = static_cast<const ContactsModel*>(index.model())->item(index.row());
    const RowParts row = parts(option);
    paintRowAvatar(*painter, QRectF(row.picture), contact.name(), contact.string(u"avatar_url"),
                   option.palette);
    // The ring leaves out the gap below, so it surrounds only the visible row.
    if (showsFocusRing(option))
        paintFocusRing(*painter, option.palette,
                       QRectF(option.rect.adjusted(2, 2, -2, -2 - rowGap)), rowPadding);

    const QFont headline = styleFont(TextStyle::Headline);
    const QFont body = styleFont(TextStyle::Body);
    const QFontMetrics headlineMetrics(headline);
    const QFontMetrics bodyMetrics(body);
    const int left = row.text.left();
    const int width = row.text.width();
    const int textHeight = headlineMetrics.height() + lineSpacing + bodyMetrics.height();
    int top = row.text.center().y() - textHeight / 2 + 1;
    const Qt::Alignment align = leadingAlignment(option.direction) | Qt::AlignVCenter;

    painter->save();
    painter->setFont(headline);
    painter->setPen(primaryForeground(option.palette));
    // Names are cut with an ellipsis instead of wrapped, because a second line would not fit the
    // fixed row height.
    painter->drawText(QRect(left, top, width, headlineMetrics.height()), int(align),
                      headlineMetrics.elidedText(contact.name(), Qt::ElideRight, width));
    top += headlineMetrics.height() + lineSpacing;
    painter->setFont(body);
    painter->setPen(secondaryForeground(option.palette));
    painter->drawText(
        QRect(left, top, width, bodyMetrics.height()), int(align),
        bodyMetrics.elidedText(usernameText(contact.string(u"username")), Qt::ElideRight, width));
    painter->restore();
}

ContactsView::ContactsView(Store& store, QWidget* parent)
    : ContactsView(store, Clock::system(), parent) {}

// The given clock drives both the search delay and the row keys, so a caller can control the two
// together.
ContactsView::ContactsView(Store& store, Clock& clock, QWidget* parent)
    : PanelPage(parent)
    , m_store(store)
    , m_debounce(clock, searchDelay)
    , m_input(new SearchInput(QStringLiteral("Search by username"), this))
    , m_empty(panelLabel(this, true))
    , m_list(new QListView(this))
    , m_model(new ContactsModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(22);
    layout->addWidget(m_input);
    // Giving the page focus puts the cursor in the search field.
    setFocusProxy(m_input);

    m_empty->setText(localized(u"Search by username to find people."));
    m_empty->setAlignment(Qt::AlignCenter);

    m_list->setModel(m_model);
    m_list->setItemDelegate(new ContactDelegate(m_list));
    m_list->setSpacing(0);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    // Lets the view reuse one measured size for all rows. It has to go if the height ever comes to
    // depend on the contact.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    customScroll(m_list);

    m_content = new ListOrEmptyText(m_list, m_empty, this);
    layout->addWidget(m_content, 1);

    connect(m_input, &SearchInput::textChanged, this, &ContactsView::restartSearch);
    // The contact is looked up when the row is opened, so create() gets the id that the row holds
    // at that moment, even after the results were replaced.
    RowKeys::install(
        *m_list, [this](const QModelIndex& index) { create(m_model->item(index.row()).id()); },
        RowKeys::Space::Opens, RowKeys::Click::Opens, clock);
    connect(&m_store, &Store::contactsChanged, this, &ContactsView::showContacts);
    showContacts();
}

ContactsView::~ContactsView() = default;

QString ContactsView::query() const {
    return m_input->text();
}

void ContactsView::search() {
    // The text is copied now, so typing further does not alter a search already handed over. As in
    // create(), the task holds the store and not the page.
    m_store.perform(
        [store = &m_store, text = query()] { return store->searchContacts(text); });
}

void ContactsView::create(qint64 user) {
    m_store.perform([store = &m_store, user] {
        return store->createConversation({user}, QString(), false);
    });
}

void ContactsView::showEvent(QShowEvent* event) {
    PanelPage::showEvent(event);
    // Searches again on each showing, with whatever text is in the field, even none.
    restartSearch();
}

void ContactsView::hideEvent(QHideEvent* event) {
    PanelPage::hideEvent(event);
    m_debounce.cancel();
}

void ContactsView::restartSearch() {
    // Text can also change while the page is hidden. No search is started then, since showEvent()
    // will start one with the current text.
    if (!isVisible()) {
        m_debounce.cancel();
        return;
    }
    // The field is read when the delay ends, not when it begins, so the search uses the latest
    // text.
    m_debounce.start([this] { search(); });
}

void ContactsView::showContacts() {
    m_model->setItems(m_store.contacts());
    // An empty result puts the hint text back in place of the list.
    m_content->showList(!m_store.contacts().isEmpty());
}

} // namespace nerio
