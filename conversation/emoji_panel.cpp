#include "emoji_panel.h"

#include "chat_palette.h"
#include "emoji_catalog.h"

#include "controls/appearance.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "store/store.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace nerio {

namespace {

constexpr int gridHeight = 180;

// Paints one emoji centred in its cell, with a soft highlight under the mouse.
class EmojiCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        if (option.state & QStyle::State_MouseOver) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(chat_palette::chipFill(colorSchemeOf(option.palette)));
            painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 6, 6);
        }
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int side = QFontMetrics(option.font).height() + 8;
        return {side, side};
    }
};

} // namespace

EmojiGridModel::EmojiGridModel(QObject* parent)
    : QAbstractListModel(parent) {
}

void EmojiGridModel::setPage(int page) {
    page = std::clamp(page, 0, int(EmojiCatalog::pages().size()) - 1);
    if (page == m_page)
        return;
    beginResetModel();
    m_page = page;
    endResetModel();
}

int EmojiGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(EmojiCatalog::pages().at(m_page).size());
}

QVariant EmojiGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return emojiAt(index.row());
    return {};
}

QString EmojiGridModel::emojiAt(int row) const {
    return EmojiCatalog::pages().at(m_page).value(row);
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
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFont(emojiFont(styleFont(TextStyle::Title2)));
    setItemDelegate(new EmojiCellDelegate(this));
    setFixedHeight(gridHeight);
    customScroll(this);
}

void EmojiGridView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    fitColumns();
}

void EmojiGridView::fitColumns() {
    // Eight equal columns over the width, each a cell at least 10 wide and the 4 between.
    const int column = std::max(10 + spacing, viewport()->width() / columns);
    const QSize grid(column, QFontMetrics(font()).height() + 8 + spacing);
    if (gridSize() != grid)
        setGridSize(grid);
}

EmojiPageChip::EmojiPageChip(const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize EmojiPageChip::sizeHint() const {
    const QFontMetrics metrics(font());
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
    if (isDown())
        painter.setOpacity(0.6);
    painter.setPen(primaryForeground(palette()));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

EmojiPanel::EmojiPanel(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_model(new EmojiGridModel(this))
    , m_grid(new EmojiGridView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 0);
    layout->setSpacing(8);

    // The labels scroll sideways without bars when the panel is narrow.
    auto* labels = new QWidget;
    auto* labelRow = new QHBoxLayout(labels);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(6);
    const QStringList& titles = EmojiCatalog::labels();
    for (int page = 0; page < titles.size(); ++page) {
        auto* chip = new EmojiPageChip(localized(titles.at(page)), labels);
        chip->setChecked(page == m_model->page());
        connect(chip, &QAbstractButton::clicked, this, [this, page] { setPage(page); });
        labelRow->addWidget(chip);
        m_chips.append(chip);
    }
    labelRow->addStretch();
    auto* labelScroll = new QScrollArea(this);
    labelScroll->setWidget(labels);
    labelScroll->setWidgetResizable(true);
    labelScroll->setFrameShape(QFrame::NoFrame);
    labelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    labelScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    labelScroll->setFixedHeight(labels->sizeHint().height());
    labelScroll->viewport()->setAutoFillBackground(false);
    labels->setAutoFillBackground(false);
    layout->addWidget(labelScroll);

    m_grid->setModel(m_model);
    layout->addWidget(m_grid);
    connect(m_grid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        const QString emoji = m_model->emojiAt(index.row());
        if (!emoji.isEmpty())
            m_store.setDraft(m_store.draft() + emoji);
    });
}

void EmojiPanel::setPage(int page) {
    if (page < 0 || page >= m_chips.size())
        return;
    m_chips.at(page)->setChecked(true);
    if (page == m_model->page())
        return;
    m_model->setPage(page);
    m_grid->scrollToTop();
    emit pageChanged(page);
}

} // namespace nerio
