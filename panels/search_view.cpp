/*
 * Searches conversation names and saved history for one query and paints both kinds of result in a
 * single list. Each edit goes through restartSearch(), which cancels the old search, shows the
 * name matches at once and starts the debounce; when that runs out, runSearch() asks the store and
 * keeps the answer or the failure. Both paths end in refresh(), which rebuilds the model and sets
 * the notices from m_results, m_failure and m_searching, so these must be set before it is called.
 * The delegate measures and paints with the same layout() figures, and its fonts, paddings and
 * line limits have to agree in both.
 */
#include "search_view.h"

#include "controls/appearance.h"
#include "controls/emoji_fonts.h"
#include "controls/focus_ring.h"
#include "controls/row_keys.h"
#include "controls/search_input.h"
#include "controls/spinner.h"
#include "controls/typography.h"
#include "panel_style.h"
#include "row_parts.h"
#include "services/localization.h"
#include "services/text_folding.h"
#include "services/visible_text.h"
#include "store/failure_text.h"
#include "store/store.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTextLayout>
#include <QVBoxLayout>

namespace nerio {

namespace {

// Results show people's text: their emoji draw in colour, as in the composer.
QFont resultFont(TextStyle style) {
    return textFontWithEmoji(styleFont(style));
}

constexpr std::chrono::milliseconds searchDelay{250};
constexpr int nameVerticalPadding = 8;
constexpr int hitPadding = 12;
constexpr int hitSpacing = 6;
constexpr int previewLines = 4;
constexpr qreal cardRadius = 10;
// Rows stand this far apart; each row but the last keeps the gap below itself (the list's own
// spacing would also inset its edges).
constexpr int rowGap = 12;

// sizeHint() adds this gap and paint() takes it off again, so both must use it. Of three rows, the
// first two get 12 and the last 0.
int gapBelow(const QModelIndex& index) {
    return index.row() + 1 < index.model()->rowCount() ? rowGap : 0;
}

// The height of `text` wrapped at `width` in `font`, at most `maximumLines` lines (0: any).
int wrappedHeight(const QString& text, const QFont& font, int width, int maximumLines = 0) {
    const QFontMetrics metrics(font);
    // The box is made so tall that only the width limits the text, and the width is kept at 1 or
    // more for a view narrower than the padding.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20),
                                              Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    // The last line has no leading below it, so one is added before dividing. With a line spacing
    // of 20 and a leading of 2, three lines are 58 high and (58 + 2) / 20 = 3; six lines limited
    // to four give 4 * 20 - 2 = 78.
    const int lines = std::max(1, (bounds.height() + metrics.leading()) / metrics.lineSpacing());
    if (maximumLines > 0 && lines > maximumLines)
        return maximumLines * metrics.lineSpacing() - metrics.leading();
    // An empty text still takes the height of one line.
    return std::max(bounds.height(), metrics.height());
}

// Draws `text` wrapped into `box`, its lines standing at the leading edge of `direction`;
// with `maximumLines`, the last line shown ends in an ellipsis when the text goes on.
void drawWrapped(QPainter& painter, const QRect& box, const QString& text,
                 Qt::LayoutDirection direction, int maximumLines = 0) {
    const int align = int(leadingAlignment(direction));
    if (maximumLines == 0) {
        // Uses the same wrap flags as wrappedHeight(), so the lines break where they were
        // measured.
        painter.drawText(box, Qt::TextWordWrap | Qt::TextWrapAnywhere | align, text);
        return;
    }
    const QFontMetrics metrics(painter.font());
    QTextLayout layout(text, painter.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int y = 0;
    for (int line = 0; line < maximumLines; ++line) {
        QTextLine next = layout.createLine();
        if (!next.isValid())
            break;
        // The line has no extent until its width is set, so textLength() may be read only after
        // this.
        next.setLineWidth(box.width());
        const int start = next.textStart();
        const bool last = line == maximumLines - 1;
        // If the fourth of four lines starts at 70 and holds 25 of a text's 100 characters, 95 <
        // 100, so everything from 70 on is elided into that line. A text that ends exactly with
        // the fourth line is drawn whole, without an ellipsis.
        if (last && start + next.textLength() < text.size()) {
            // Takes the whole remainder, not just this line, so that elidedText() has something to
            // cut; simplified() turns line breaks in it into spaces.
            const QString rest = text.mid(start).simplified();
            painter.drawText(QRect(box.left(), box.top() + y, box.width(), metrics.height()), align,
                             metrics.elidedText(rest, Qt::ElideRight, box.width()));
            break;
        }
        // Trimmed because a wrapped line can keep the space it broke at, which would shift it off
        // the edge when aligned right.
        painter.drawText(QRect(box.left(), box.top() + y, box.width(), metrics.height()), align,
                         text.mid(start, next.textLength()).trimmed());
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

} // namespace

// The prefixes keep the two kinds apart: conversation 7 is "c7", while a hit whose id is "7" is
// "h7".
QString SearchEntry::key() const {
    if (hit)
        return u'h' + hit->id();
    return u'c' + QString::number(conversation ? conversation->id() : 0);
}

// A hit equals only an equal hit, never a name match. For name matches the shown name counts as
// well, since it depends on the other conversations and can change while this one does not.
bool operator==(const SearchEntry& a, const SearchEntry& b) {
    if (a.hit || b.hit)
        return a.hit == b.hit;
    return a.conversation && b.conversation && a.conversation->value() == b.conversation->value() &&
           a.name == b.name;
}

SearchResultsModel::SearchResultsModel(QObject* parent)
    : KeyedListModel<SearchEntry, QString>([](const SearchEntry& entry) { return entry.key(); },
                                           std::equal_to<SearchEntry>(), parent) {
}

// The measured heights of one row's parts and its byline text. For a name match only title and
// height are set.
struct SearchResultDelegate::Layout {
    QString sender;
    int title = 0;
    int byline = 0;
    int preview = 0;
    int height = 0;
};

SearchResultDelegate::SearchResultDelegate(QListView* view)
    : QStyledItemDelegate(view)
    , m_view(view) {
}

SearchResultDelegate::Layout SearchResultDelegate::layout(const SearchEntry& entry,
                                                          int width) const {
    Layout result;
    if (!entry.hit) {
        // A name is one elided line, so its height does not depend on the width.
        result.title = QFontMetrics(resultFont(TextStyle::Headline)).height();
        result.height = result.title + 2 * nameVerticalPadding;
        return result;
    }
    const HistorySearchHit& hit = *entry.hit;
    const int inner = width - 2 * hitPadding;
    result.sender = hit.sender() + QStringLiteral(" \u00b7 ") + hit.date();
    result.title = wrappedHeight(hit.title(), resultFont(TextStyle::Headline), inner);
    result.byline = wrappedHeight(result.sender, resultFont(TextStyle::Caption), inner);
    result.preview = wrappedHeight(hit.preview(), resultFont(TextStyle::Body), inner, previewLines);
    // With a title of 20, a byline of 15 and a preview of 78, this is 24 + 20 + 6 + 15 + 6 + 78 =
    // 149.
    result.height =
        2 * hitPadding + result.title + hitSpacing + result.byline + hitSpacing + result.preview;
    return result;
}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The cast is unchecked, so the view must use a SearchResultsModel directly, without a proxy
    // model between.
    const auto* model = static_cast<const SearchResultsModel*>(index.model());
    const int width = m_view->viewport()->width();
    return {width, layout(model->item(index.row()), width).height + gapBelow(index)};
}

void SearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = static_cast<const SearchResultsModel*>(index.model());
    const SearchEntry& entry = model->item(index.row());
    // Leaves the gap unpainted, so the card and the focus ring end above it.
    const QRect rect = option.rect.adjusted(0, 0, 0, -gapBelow(index));
    const Layout sizes = layout(entry, rect.width());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (showsFocusRing(option))
        paintFocusRing(*painter, option.palette, QRectF(rect), 10);
    const QColor primary = primaryForeground(option.palette);
    if (!entry.hit) {
        painter->setFont(resultFont(TextStyle::Headline));
        painter->setPen(primary);
        const QRect line = rect.adjusted(0, nameVerticalPadding, 0, -nameVerticalPadding);
        // Elided rather than wrapped, as layout() reserved a single line.
        painter->drawText(
            line, int(leadingAlignment(option.direction) | Qt::AlignVCenter),
            QFontMetrics(painter->font()).elidedText(entry.name, Qt::ElideRight, line.width()));
        painter->restore();
        return;
    }

    QColor card = systemBlue(colorSchemeOf(option.palette));
    card.setAlphaF(0.06f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), cardRadius, cardRadius);
    painter->fillPath(shape, card);

    const HistorySearchHit& hit = *entry.hit;
    QRect box = rect.adjusted(hitPadding, hitPadding, -hitPadding, -hitPadding);
    painter->setPen(primary);
    painter->setFont(resultFont(TextStyle::Headline));
    const Qt::LayoutDirection direction = option.direction;
    drawWrapped(*painter, QRect(box.left(), box.top(), box.width(), sizes.title), hit.title(),
                direction);
    // Only the top edge moves; each part takes its own height from sizes, so the bottom of box
    // plays no role.
    box.setTop(box.top() + sizes.title + hitSpacing);
    // The byline sits on the card's tint, which it must read against.
    painter->setPen(secondaryOn(option.palette,
                                {compositedOver(card, option.palette.color(QPalette::Base)),
                                 compositedOver(card, option.palette.color(QPalette::Window))}));
    painter->setFont(resultFont(TextStyle::Caption));
    drawWrapped(*painter, QRect(box.left(), box.top(), box.width(), sizes.byline), sizes.sender,
                direction);
    box.setTop(box.top() + sizes.byline + hitSpacing);
    painter->setPen(primary);
    painter->setFont(resultFont(TextStyle::Body));
    // The limit must be the one layout() measured with, or the text and its reserved height would
    // differ.
    drawWrapped(*painter, QRect(box.left(), box.top(), box.width(), sizes.preview), hit.preview(),
                direction, previewLines);
    painter->restore();
}

SearchView::SearchView(Store& store, QWidget* parent)
    : SearchView(store, Clock::system(), parent) {
}

SearchView::SearchView(Store& store, Clock& clock, QWidget* parent)
    : PanelPage(parent)
    , m_store(store)
    , m_debounce(clock, searchDelay)
    , m_input(new SearchInput(QStringLiteral("Search conversations"), this))
    , m_caption(panelLabel(this, true))
    , m_progress(new Spinner(16, this))
    , m_failureLabel(panelLabel(this, true))
    , m_incomplete(panelLabel(this, true))
    , m_limited(panelLabel(this, true))
    , m_message(panelLabel(this, true))
    , m_list(new QListView(this))
    , m_model(new SearchResultsModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(m_input);
    m_caption->setText(localized(u"Search includes history saved on this computer."));
    m_caption->setFont(styleFont(TextStyle::Caption));
    layout->addWidget(m_caption);
    layout->addWidget(m_progress, 0, Qt::AlignLeft);
    m_failureLabel->setFont(styleFont(TextStyle::Body));
    layout->addWidget(m_failureLabel);
    m_incomplete->setText(localized(u"Some saved messages could not be searched."));
    m_incomplete->setFont(styleFont(TextStyle::Caption));
    layout->addWidget(m_incomplete);
    m_limited->setText(localized(u"Showing the latest 200 matches. Refine your search."));
    m_limited->setFont(styleFont(TextStyle::Caption));
    layout->addWidget(m_limited);

    m_message->setAlignment(Qt::AlignCenter);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SearchResultDelegate(m_list));
    m_list->setSpacing(0);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again when the view is resized, which they need because the wrapped
    // heights depend on its width.
    m_list->setResizeMode(QListView::Adjust);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);

    auto* content = new QWidget(this);
    m_content = new QStackedLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->addWidget(m_message);
    m_content->addWidget(m_list);
    layout->addWidget(content, 1);

    connect(m_input, &SearchInput::textChanged, this, &SearchView::restartSearch);
    RowKeys::install(*m_list, [this](const QModelIndex& index) { open(index); });
    // A change in the conversations only rebuilds the rows; the history search is not started
    // again.
    connect(&m_store, &Store::conversationsChanged, this, &SearchView::refresh);
    // refresh() uses the stacked layout and the model, so it has to come after both are set up.
    refresh();
    applyColors();
}

SearchView::~SearchView() {
    // Tells a search still running that its answer is no longer wanted.
    m_cancel.cancel();
}

QString SearchView::query() const {
    return m_input->text();
}

QList<Row> SearchView::conversations() const {
    const QString trimmed = query().trimmed();
    // An empty string is contained in every name, so without this an empty query would list all
    // conversations.
    if (trimmed.isEmpty())
        return {};
    const QString folded = foldedCase(trimmed);
    QList<Row> matches;
    for (const Row& conversation : m_store.conversations()) {
        // Both sides are folded, so the query " an" finds "Anna".
        if (foldedCase(conversation.name()).contains(folded))
            matches.append(conversation);
    }
    return matches;
}

void SearchView::showEvent(QShowEvent* event) {
    PanelPage::showEvent(event);
    // Hiding the panel cancelled the search, so showing it searches again for the text still in
    // the field.
    restartSearch();
}

void SearchView::hideEvent(QHideEvent* event) {
    PanelPage::hideEvent(event);
    // m_searching is left as it is; showing the panel runs restartSearch(), which sets it anew.
    stopSearch();
}

void SearchView::stopSearch() {
    m_debounce.cancel();
    m_cancel.cancel();
}

void SearchView::restartSearch() {
    // Comes first, so that neither a waiting nor a running search for the old text can go on
    // beside the new one.
    stopSearch();
    // Hits and failures of the old query go at once; until the new answer comes, the list holds
    // only name matches.
    m_results = HistorySearchResults();
    m_failure.clear();
    const QString trimmed = query().trimmed();
    // A hidden panel does not search; showEvent() comes back here once it is visible.
    if (trimmed.isEmpty() || !isVisible()) {
        if (trimmed.isEmpty())
            m_searching = false;
        refresh();
        return;
    }
    // Already true during the wait, so the spinner shows and "Nothing found" does not flash up
    // before the search begins.
    m_searching = true;
    refresh();
    const CancelToken cancel;
    // Each search has its own token, and m_cancel holds the latest, which is the one stopSearch()
    // cancels.
    m_cancel = cancel;
    m_debounce.start([this, trimmed, cancel] {
        emit historySearchStarted(trimmed);
        // Errors can be ignored here because runSearch() turns failures into m_failure itself.
        startTask(
            this, [this, trimmed, cancel] { return runSearch(trimmed, cancel); }, ignoreErrors);
    });
}

// The parameters are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> SearchView::runSearch(QString trimmed, CancelToken cancel) {
    const QPointer<SearchView> self(this);
    HistorySearchResults found;
    try {
        found = co_await guarded(this, m_store.searchHistory(trimmed, cancel));
        // An answer that arrives after the cancellation is treated as cancelled too, not shown.
        cancel.throwIfCancelled();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A search whose panel is gone, or a cancelled one, changes nothing.
        if (!self)
            co_return;
        // m_searching is not cleared here, since a newer search may already have set it for
        // itself.
        if (isCancellation(failure) || cancel.isCancelled()) {
            emit historySearchCancelled(trimmed);
            co_return;
        }
        if (query().trimmed() != trimmed)
            co_return;
        m_failure = nerio::failureText(failure);
        m_searching = false;
        refresh();
        co_return;
    }
    // The answer belongs to the text it was asked for: one for "an" is dropped if the field now
    // holds "ann".
    if (query().trimmed() != trimmed)
        co_return;
    m_results = std::move(found);
    m_searching = false;
    refresh();
}

void SearchView::open(const QModelIndex& index) {
    if (!index.isValid())
        return;
    // A copy, so the entry stays valid even if the model's items are replaced while the store acts
    // on it.
    const SearchEntry entry = m_model->item(index.row());
    if (entry.hit) {
        m_store.openSearchResult(*entry.hit);
    } else if (entry.conversation && m_store.choose(entry.conversation->id())) {
        // The section changes only if the store accepted the conversation; otherwise the search
        // stays open.
        m_store.setSection(QStringLiteral("Chats"));
    }
}

void SearchView::refresh() {
    const QList<Row> matches = conversations();
    QList<SearchEntry> entries;
    entries.reserve(matches.size() + m_results.hits.size());
    // Built from all conversations, not just the matches, so that a name is told apart here as it
    // is in the full list.
    const LookAlikeNames shared =
        matches.isEmpty() ? LookAlikeNames() : sharedNames(m_store.conversations());
    for (const Row& conversation : matches)
        entries.append({conversation, std::nullopt, distinguishedName(conversation, shared)});
    // Hits follow all the name matches, in the order the search returned them.
    for (const HistorySearchHit& hit : std::as_const(m_results.hits))
        entries.append({std::nullopt, hit, {}});
    m_model->setItems(entries);

    m_progress->setVisible(m_searching);
    m_failureLabel->setText(m_failure);
    m_failureLabel->setVisible(!m_failure.isEmpty());
    m_incomplete->setVisible(m_results.incomplete);
    m_limited->setVisible(m_results.limited);

    const bool empty = query().trimmed().isEmpty();
    // The list page also stands, perhaps with no rows, while a search runs or after it failed, as
    // the spinner or the failure label tells the rest. "Nothing found" is left for a finished
    // search without failure, name match or hit.
    if (!empty && (m_searching || !m_failure.isEmpty() || !entries.isEmpty())) {
        m_content->setCurrentWidget(m_list);
    } else {
        m_message->setText(empty ? localized(u"Search conversations and messages.")
                                 : localized(u"Nothing found"));
        m_content->setCurrentWidget(m_message);
    }
}

void SearchView::applyColors() {
    const QColor secondary = secondaryForeground(palette());
    for (QLabel* label : {m_caption, m_incomplete, m_limited, m_message})
        setTextColor(label, secondary);
    setTextColor(m_failureLabel, tintColor(Tint::Red, palette()));
    m_progress->setColor(secondary);
    // The delegate takes its colours from the palette as it paints, so the rows need a repaint to
    // follow a change.
    m_list->viewport()->update();
}

} // namespace nerio
