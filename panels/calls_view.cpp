/*
 * Shows calls in a list whose rows grow with their wrapped texts. CallDelegate::layout() measures
 * a call for a given width, and sizeHint(), parts() and paint() all rely on it, so the height a
 * row asks for agrees with what is drawn in it. CallsView copies the store's calls into the model
 * at construction and again on each callsChanged signal. Showing the page only asks the store to
 * load; the list itself changes through that signal.
 */
#include "calls_view.h"

#include "controls/appearance.h"
#include "controls/symbols.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "store/store.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

namespace nerio {

namespace {

constexpr int verticalPadding = 10;
constexpr int columnSpacing = 18;
constexpr int lineSpacing = 6;
constexpr int rowGap = 4; // below every row but the last
constexpr int iconSide = 18;

// Used for both measuring and drawing, so the lines break at the same places in each. A long name
// without spaces wraps too instead of running out of its column.
constexpr int textFlags = Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignTop;

// With three rows, the first two get 4 pixels and the last gets 0.
int gapBelow(const QModelIndex& index) {
    return index.row() + 1 < index.model()->rowCount() ? rowGap : 0;
}

// The height limit of 1 << 20 pixels is there so that tall text is measured in full. The width is
// kept at 1 or more, since a very narrow list can leave the text column with nothing or less.
QSize wrapped(const QString& text, const QFont& font, int width) {
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), textFlags, text)
        .size();
}

} // namespace

// A row is identified by its id but compared by its whole value, so a call whose status changed is
// the same row with different contents.
CallsModel::CallsModel(QObject* parent)
    : KeyedListModel<Row, qint64>([](const Row& row) { return row.id(); },
                                  [](const Row& a, const Row& b) { return a.value() == b.value(); },
                                  parent) {}

// The texts and pixel sizes of one call at one row width. The height includes the vertical padding
// but not the gap to the next row.
struct CallDelegate::Layout {
    QString title;
    QString time;
    int timeWidth = 0;
    int textWidth = 0;
    int titleHeight = 0;
    int statusHeight = 0;
    int height = 0;
};

CallDelegate::CallDelegate(QListView* view)
    : QStyledItemDelegate(view)
    , m_view(view) {}

QString CallDelegate::symbolFor(const Row& call) {
    return call.string(u"kind") == u"video" ? QStringLiteral("video") : QStringLiteral("phone");
}

QString CallDelegate::titleOf(const Row& call) {
    return call.string(u"caller_name") + QStringLiteral(" \u2192 ") + call.string(u"callee_name");
}

CallDelegate::Layout CallDelegate::layout(const Row& call, int width) const {
    Layout result;
    result.title = titleOf(call);
    result.time = clockText(call.string(u"created_at"));
    result.timeWidth = result.time.isEmpty()
                           ? 0
                           : QFontMetrics(styleFont(TextStyle::Caption)).horizontalAdvance(result.time);
    // A missing time also gives its column spacing back to the text. In a row 400 wide, a time 40
    // wide leaves 400 - 18 - 18 - (40 + 18) = 306 for the text; without a time it is 364.
    result.textWidth = width - iconSide - columnSpacing -
                       (result.timeWidth > 0 ? result.timeWidth + columnSpacing : 0);
    result.titleHeight =
        wrapped(result.title, styleFont(TextStyle::Headline), result.textWidth).height();
    result.statusHeight =
        wrapped(call.string(u"status"), styleFont(TextStyle::Body), result.textWidth).height();
    // The icon sets the height only if the texts are lower than it. A title of 20 and a status of
    // 18 give 20 + 6 + 18 = 44, and with the padding 64.
    result.height = std::max(iconSide, result.titleHeight + lineSpacing + result.statusHeight) +
                    2 * verticalPadding;
    return result;
}

QSize CallDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The cast holds only while the list uses a CallsModel directly; a proxy model in between
    // would break it here, in parts() and in paint().
    const auto* model = static_cast<const CallsModel*>(index.model());
    const int width = m_view->viewport()->width();
    return {width, layout(model->item(index.row()), width).height + gapBelow(index)};
}

RowParts CallDelegate::parts(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const CallsModel*>(index.model());
    // The gap is taken off the bottom as well as the padding, so the contents are centred in the
    // visible row and not in row plus gap.
    const QRect row = option.rect.adjusted(0, verticalPadding, 0, -verticalPadding - gapBelow(index));
    const Layout sizes = layout(model->item(index.row()), option.rect.width());
    return RowParts::place(option.direction, row, QSize(iconSide, iconSide), columnSpacing,
                           sizes.timeWidth);
}

void CallDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const auto* model = static_cast<const CallsModel*>(index.model());
    const Row& call = model->item(index.row());
    const Layout sizes = layout(call, option.rect.width());
    const RowParts row = parts(option, index);
    const int flags = textFlags | int(leadingAlignment(option.direction));

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintSymbol(*painter, symbolFor(call), QRectF(row.picture),
                systemBlue(colorSchemeOf(option.palette)));

    const int left = row.text.left();
    // Centres title and status as one block: 44 pixels of text around a centre at 32 start at 10.
    int top = row.text.center().y() - (sizes.titleHeight + lineSpacing + sizes.statusHeight) / 2;
    painter->setFont(styleFont(TextStyle::Headline));
    painter->setPen(primaryForeground(option.palette));
    painter->drawText(QRect(left, top, sizes.textWidth, sizes.titleHeight), flags, sizes.title);
    top += sizes.titleHeight + lineSpacing;
    painter->setFont(styleFont(TextStyle::Body));
    painter->setPen(secondaryForeground(option.palette));
    painter->drawText(QRect(left, top, sizes.textWidth, sizes.statusHeight), flags,
                      call.string(u"status"));

    if (!row.time.isNull()) {
        painter->setFont(styleFont(TextStyle::Caption));
        // The pen is still the secondary colour set for the status, so the time shares it.
        painter->drawText(row.time, Qt::AlignCenter, sizes.time);
    }
    painter->restore();
}

CallsView::CallsView(Store& store, QWidget* parent)
    : PanelPage(parent)
    , m_store(store)
    , m_empty(panelLabel(this, true))
    , m_list(new QListView(this))
    , m_model(new CallsModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    m_empty->setText(localized(u"No call history"));
    m_empty->setAlignment(Qt::AlignCenter);

    m_list->setModel(m_model);
    // A view does not own its delegate; the list is passed as the parent so that it deletes it.
    m_list->setItemDelegate(new CallDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lays the rows out again on a resize, which wrapped texts need because a narrower list can
    // make a row taller.
    m_list->setResizeMode(QListView::Adjust);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    customScroll(m_list);

    m_content = new ListOrEmptyText(m_list, m_empty, this);
    layout->addWidget(m_content, 1);

    connect(&m_store, &Store::callsChanged, this, &CallsView::showCalls);
    showCalls();
}

CallsView::~CallsView() = default;

void CallsView::showEvent(QShowEvent* event) {
    PanelPage::showEvent(event);
    // Captures the store and not the page, so the load does not depend on the page still existing.
    m_store.perform([store = &m_store] { return store->loadCalls(); });
}

void CallsView::showCalls() {
    m_model->setItems(m_store.calls());
    m_content->showList(!m_store.calls().isEmpty());
}

} // namespace nerio
