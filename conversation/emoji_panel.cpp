/*
 * Shows a row of page labels above a scrolling grid of emoji and appends the chosen emoji to the
 * store's draft. A clicked label goes to EmojiPanel::setPage(), which switches the model, and the
 * model's reset makes the grid show the new page. A mouse click and a key press on a cell both end
 * in insert(), which writes to the store and touches no text field itself. Chips, labels and model
 * pages share one index, so their order must agree.
 */
#include "emoji_panel.h"

#include "chat_palette.h"
#include "emoji_catalog.h"

#include "controls/appearance.h"
#include "controls/emoji_fonts.h"
#include "controls/focus_ring.h"
#include "controls/sideways_scroll_area.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "store/store.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace nerio {

namespace {

constexpr int gridHeight = 180;
constexpr qreal cellRadius = 8;

// Paints one emoji centred in its cell, with a soft highlight under the mouse and the focus
// ring on the keyboard's cell.
class EmojiCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view paints its cells with one painter, so the font, pen and brush set here must not
        // leak into the next cell.
        painter->save();
        // The highlight keeps 1 clear on each side, so those of neighbouring cells never touch;
        // the emoji is centred in the full rectangle.
        const QRectF cell = QRectF(option.rect).adjusted(1, 1, -1, -1);
        if (option.state & QStyle::State_MouseOver) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(chat_palette::chipFill(colorSchemeOf(option.palette)));
            painter->drawRoundedRect(cell, cellRadius, cellRadius);
        }
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        if (showsFocusRing(option))
            paintFocusRing(*painter, option.palette, cell, cellRadius);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {EmojiGridView::cellSide, EmojiGridView::cellSide};
    }
};

} // namespace

EmojiGridModel::EmojiGridModel(QList<QStringList> pages, QObject* parent)
    : QAbstractListModel(parent)
    , m_pages(std::move(pages)) {
}

void EmojiGridModel::setPage(int page) {
    // Refusing pages out of range keeps m_page usable as an index for rowCount(), which reads with
    // at() and has no fallback.
    if (page == m_page || page < 0 || page >= m_pages.size())
        return;
    // The reset also clears the view's current index, so the keyboard cannot pick a cell left over
    // from the old page.
    beginResetModel();
    m_page = page;
    endResetModel();
}

int EmojiGridModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no children. The empty check comes before at(),
    // which needs an existing page.
    return parent.isValid() || m_pages.isEmpty() ? 0 : int(m_pages.at(m_page).size());
}

QVariant EmojiGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return emojiAt(index.row());
    return {};
}

QString EmojiGridModel::emojiAt(int row) const {
    // value() gives an empty string for a page or row that does not exist, and insert() relies on
    // that to skip it.
    return m_pages.value(m_page).value(row);
}

EmojiGridView::EmojiGridView(QWidget* parent)
    : QListView(parent) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // The keyboard reaches the grid; a click on an emoji leaves the caret where it was.
    setFocusPolicy(Qt::TabFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QFont glyphs = emojiFont(styleFont(TextStyle::Title2));
    glyphs.setPixelSize(glyphPixels);
    setFont(glyphs);
    setItemDelegate(new EmojiCellDelegate(this));
    setFixedHeight(gridHeight);
    customScroll(this);
}

int EmojiGridView::columns() const {
    // At least 1, even while the viewport is narrower than a cell, since fitColumns() divides by
    // it.
    return std::max(1, viewport()->width() / (cellSide + spacing));
}

void EmojiGridView::resizeEvent(QResizeEvent* event) {
    // The base class goes first; the grid is then fitted to the new width.
    QListView::resizeEvent(event);
    fitColumns();
}

void EmojiGridView::keyPressEvent(QKeyEvent* event) {
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    const int key = event->key();
    // Without a current cell, or with a modifier other than the keypad's, the key keeps its usual
    // meaning in the list.
    if (plain && currentIndex().isValid() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        emit picked(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

// If cellSide + spacing were 40, a viewport 330 wide would hold 330 / 40 = 8 columns of 330 / 8 =
// 41 each, leaving 2 over. Rounding down at both steps keeps the last column from wrapping.
void EmojiGridView::fitColumns() {
    // The columns share the width; each cell stays its own size in the middle of its column.
    const QSize grid(std::max(cellSide + spacing, viewport()->width() / columns()),
                     cellSide + spacing);
    // Setting the grid size lays all items out again, so an unchanged size is left alone.
    if (gridSize() != grid)
        setGridSize(grid);
}

EmojiPageChip::EmojiPageChip(const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    // Exclusive among the buttons of one parent: checking a chip unchecks the previous one, which
    // is why setPage() only ever checks.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void EmojiPageChip::keyPressEvent(QKeyEvent* event) {
    // Return shows the label's page, as Space does.
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // click() also emits clicked(), so the key takes the same path to setPage() as the mouse.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize EmojiPageChip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Leaves 10 on the left and right of the text and 5 above and below.
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
}

void EmojiPageChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorSchemeOf(palette());
    QColor fill = systemBlue(scheme);
    fill.setAlphaF(0.2f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? fill : chat_palette::chipFill(scheme));
    const QRectF box = QRectF(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    paintFocusRing(painter, *this, box.height() / 2);
    // Set after the background and the ring are painted, so a press dims the text alone.
    if (isDown())
        painter.setOpacity(0.6);
    painter.setPen(primaryForeground(palette()));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

EmojiPanel::EmojiPanel(Store& store, QWidget* parent)
    : EmojiPanel(store, colourPages(), parent) {
}

EmojiPanel::EmojiPanel(Store& store, QList<QStringList> pages, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_model(new EmojiGridModel(std::move(pages), this))
    , m_grid(nullptr)
    , m_labels(new SidewaysScrollArea(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 0);
    layout->setSpacing(8);

    // The labels, then the grid, each made inside the panel in that order: that is their Tab
    // order (the labels are one stop, their arrows move among them), wherever the panel goes.
    auto* labels = new QWidget(m_labels);
    auto* labelRow = new QHBoxLayout(labels);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(6);
    const QStringList& titles = EmojiCatalog::labels();
    // The loop index serves as title, page and position in m_chips at once, so chips must be
    // appended in this order.
    for (int page = 0; page < titles.size(); ++page) {
        auto* chip = new EmojiPageChip(localized(titles.at(page)), labels);
        // setChecked() does not emit clicked(), so marking the first chip does not run setPage().
        chip->setChecked(page == m_model->page());
        connect(chip, &QAbstractButton::clicked, this, [this, page] { setPage(page); });
        labelRow->addWidget(chip);
        m_chips.append(chip);
    }
    // Takes up the spare width, so the chips stay together at the start of the row.
    labelRow->addStretch();
    m_labels->setRow(labels);
    layout->addWidget(m_labels);

    m_grid = new EmojiGridView(this);
    m_grid->setModel(m_model);
    layout->addWidget(m_grid);
    connect(m_grid, &QAbstractItemView::clicked, this, &EmojiPanel::insert);
    connect(m_grid, &EmojiGridView::picked, this, &EmojiPanel::insert);
}

const QList<QStringList>& EmojiPanel::colourPages() {
    // The coverage is asked once, on first use, and needed only during the scan: pagesDrawnBy()
    // has called the test for the last time when it returns, so capturing by reference holds.
    // Later panels reuse the list.
    static const QList<QStringList> pages = [] {
        const ColourEmojiCoverage coverage;
        return EmojiCatalog::pagesDrawnBy(
            [&coverage](QStringView emoji) { return coverage.draws(emoji); });
    }();
    return pages;
}

void EmojiPanel::insert(const QModelIndex& index) {
    const QString emoji = m_model->emojiAt(index.row());
    // The emoji goes to the end of the draft, wherever the caret stands.
    if (!emoji.isEmpty())
        m_store.setDraft(m_store.draft() + emoji);
}

void EmojiPanel::setPage(int page) {
    if (page < 0 || page >= m_chips.size())
        return;
    // Checked before the comparison, so the chip is right even when the model already shows the
    // page. In that case the grid keeps its scroll position and no signal goes out.
    m_chips.at(page)->setChecked(true);
    if (page == m_model->page())
        return;
    m_model->setPage(page);
    // The scroll position belongs to the old page. The signal comes last, so a listener finds the
    // new page in place.
    m_grid->scrollToTop();
    emit pageChanged(page);
}

void EmojiPanel::keyPressEvent(QKeyEvent* event) {
    // Gets here when the focused child leaves Escape unhandled, as Qt then offers the key to the
    // parent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace nerio
