/*
 * Shows the shared files as a grid of square tiles and loads photo previews for those on screen.
 * The model holds a flat file list but counts rows of tiles, so the view scrolls by row, while the
 * delegate paints and the grid hit-tests single tiles through tileRect(). MediaView decides in
 * tileContent() what a tile shows, from the store's previews, keys and errors. Changes to the
 * list, the scroll position or those records lead to schedulePreviews(), whose queued pass cancels
 * loads that left the screen, starts new ones and runs or stops the spinner timer.
 */
#include "media_view.h"

#include "controls/appearance.h"
#include "controls/attachment_kinds.h"
#include "controls/symbols.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"
#include "services/localization.h"
#include "services/tasks.h"
#include "store/store.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

namespace nerio {

namespace {

constexpr qreal gap = 6;
constexpr qreal cornerRadius = 12;
constexpr qreal symbolSide = 22; // the title-2 symbols
constexpr int spinnerSpokes = 8;
constexpr int spinnerTickMs = 100;

// What the gaps leave of the width, shared among the columns: 3 columns in 312 would give (312 - 2
// * 6) / 3 = 100. The floor of 0 covers a view narrower than its gaps.
qreal tileSide(int width) {
    return std::max<qreal>(0, (width - (MediaGridModel::columns - 1) * gap) /
                                  MediaGridModel::columns);
}

bool sameFiles(const QList<Row>& a, const QList<Row>& b) {
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const Row& x, const Row& y) { return x.value() == y.value(); });
}

// `step` turns the spinner: the spoke just before it is opaque and the others fade down to a
// quarter. At step 0, spoke 7 gets 0.25 + 0.75 * 7 / 7 = 1 and spoke 0 gets 0.25; at step 1, spoke
// 0 is the opaque one. Adding spinnerSpokes keeps the remainder from going negative.
void paintSpinner(QPainter& painter, const QPointF& centre, qreal radius, int step,
                  const QColor& color) {
    painter.save();
    painter.translate(centre);
    QPen pen(color, std::max<qreal>(1.5, radius / 4), Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < spinnerSpokes; ++spoke) {
        QColor shade = color;
        shade.setAlphaF(float(0.25 + 0.75 * ((spoke + spinnerSpokes - step) % spinnerSpokes) /
                                         (spinnerSpokes - 1)));
        pen.setColor(shade);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * spoke / spinnerSpokes);
        painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius));
        painter.restore();
    }
    painter.restore();
}

} // namespace

MediaGridModel::MediaGridModel(QObject* parent)
    : QAbstractListModel(parent) {}

// Rounds up, so a partly filled last row counts: with 3 columns, 7 files would make (7 + 2) / 3 =
// 3 rows.
int MediaGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int((m_files.size() + columns - 1) / columns);
}

QVariant MediaGridModel::data(const QModelIndex&, int) const {
    return {};
}

// Announces added or removed rows at the end, then compares the rows both lists have by position,
// since a file added at the front shifts those behind it. With 3 columns, going from 4 to 5 files
// would keep 2 rows, and row 1 is announced because its slice grew from 1 file to 2.
void MediaGridModel::setFiles(const QList<Row>& files) {
    const int before = rowCount();
    const int after = int((files.size() + columns - 1) / columns);
    const QList<Row> old = m_files;
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        m_files = files;
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows({}, before, after - 1);
        m_files = files;
        endInsertRows();
    } else {
        m_files = files;
    }
    for (int row = 0; row < std::min(before, after); ++row) {
        const qsizetype from = qsizetype(row) * columns;
        if (!sameFiles(old.mid(from, columns), m_files.mid(from, columns)))
            emit dataChanged(index(row), index(row));
    }
}

// Painting and hit-testing both go through here, so a click lands on the tile that was drawn. From
// right to left the columns count from the right edge: with a width of 312 and a side of 100,
// column 0 starts at 312 - 0 - 100 = 212.
QRectF tileRect(const QRect& row, int column, int width, Qt::LayoutDirection direction) {
    const qreal side = tileSide(width);
    const qreal offset = column * (side + gap);
    const qreal left = direction == Qt::RightToLeft ? row.left() + width - offset - side
                                                    : row.left() + offset;
    return {left, qreal(row.top()), side, side};
}

GalleryDelegate::GalleryDelegate(MediaView& media, QListView* view)
    : QStyledItemDelegate(view)
    , m_media(media)
    , m_view(view)
    , m_covers(64 * 1024 * 1024) {}

// The last row goes without the gap below it. Rounding up keeps a fractional tile side from being
// cut off at the bottom.
QSize GalleryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = m_view->viewport()->width();
    const bool last = index.row() + 1 == index.model()->rowCount();
    return {width, int(std::ceil(tileSide(width) + (last ? 0 : gap)))};
}

// Makes a cover unless the cache has one of that size. A 400 by 200 image for 100 by 100 pixels is
// scaled to 200 by 100 and cropped from x = 50. The reference points into the cache, where a later
// insert may evict it, so draw it at once.
const QPixmap& GalleryDelegate::cover(qint64 file, const QImage& image, QSize pixels) const {
    if (const QPixmap* cached = m_covers.object(file); cached && cached->size() == pixels)
        return *cached;
    // Scaled to fill the square, the overflow cropped evenly.
    const QImage scaled = image.scaled(pixels, Qt::KeepAspectRatioByExpanding,
                                       Qt::SmoothTransformation);
    auto* pixmap = new QPixmap(QPixmap::fromImage(
        scaled.copy((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2,
                    pixels.width(), pixels.height())));
    // The cost is in bytes, 4 per pixel. QCache discards an object that costs more than its
    // maximum straight away, so the cap lets the lookup below find the entry.
    m_covers.insert(file, pixmap, int(std::min<qint64>(qint64(pixels.width()) * pixels.height() * 4,
                                                       m_covers.maxCost())));
    return *m_covers.object(file);
}

void GalleryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto* model = static_cast<const MediaGridModel*>(index.model());
    const QList<Row>& files = model->files();
    const int width = option.rect.width();
    const ColorScheme scheme = colorSchemeOf(option.palette);
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (int column = 0; column < MediaGridModel::columns; ++column) {
        const qsizetype at = qsizetype(index.row()) * MediaGridModel::columns + column;
        if (at >= files.size())
            break;
        const Row& file = files.at(at);
        const QRectF tile = tileRect(option.rect, column, width, option.direction);
        QPainterPath shape;
        shape.addRoundedRect(tile, cornerRadius, cornerRadius);
        painter->save();
        painter->setClipPath(shape);
        painter->fillPath(shape, QColor(0, 0, 0, 10)); // black at 4 %
        const QRectF symbol(tile.center() - QPointF(symbolSide / 2, symbolSide / 2),
                            QSizeF(symbolSide, symbolSide));
        switch (m_media.tileContent(file)) {
        case MediaView::TileContent::Image: {
            const qreal ratio = painter->device()->devicePixelRatioF();
            // Covers are made in device pixels: a tile of side 100 at a ratio of 2 needs 200 by
            // 200. An empty size leaves nothing to scale to and is skipped.
            const QSize pixels = (tile.size() * ratio).toSize();
            if (!pixels.isEmpty())
                painter->drawPixmap(tile, cover(file.id(), m_media.preview(file), pixels),
                                    QRectF(0, 0, pixels.width(), pixels.height()));
            break;
        }
        case MediaView::TileContent::Voice:
            paintSymbol(*painter, u"waveform", symbol, systemBlue(scheme));
            break;
        case MediaView::TileContent::Progress:
            paintSpinner(*painter, tile.center(), 8, m_media.spinnerStep(),
                         secondaryForeground(option.palette));
            break;
        case MediaView::TileContent::Document:
            paintSymbol(*painter, u"doc", symbol, secondaryForeground(option.palette));
            break;
        }
        painter->restore();
    }
    painter->restore();
}

MediaGrid::MediaGrid(QWidget* parent)
    : QListView(parent) {}

// Gives -1 for a point between tiles, below the rows or on an unfilled place of the last row. The
// gap under a tile belongs to the row but to no tile.
int MediaGrid::fileAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return -1;
    const int width = viewport()->width();
    const QRect row = visualRect(index);
    for (int column = 0; column < MediaGridModel::columns; ++column) {
        if (!tileRect(row, column, width, layoutDirection()).contains(point))
            continue;
        const int file = index.row() * MediaGridModel::columns + column;
        const auto* grid = static_cast<const MediaGridModel*>(model());
        return file < grid->files().size() ? file : -1;
    }
    return -1;
}

QRect MediaGrid::tileAt(int index) const {
    const QModelIndex row = model()->index(MediaGridModel::rowOf(index), 0);
    return tileRect(visualRect(row), index % MediaGridModel::columns, viewport()->width(),
                    layoutDirection())
        .toAlignedRect();
}

void MediaGrid::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const int file = fileAt(event->position().toPoint());
    if (file >= 0)
        emit tileClicked(file);
}

MediaView::MediaView(Store& store, QWidget* parent)
    : PanelPage(parent)
    , m_store(store)
    , m_empty(panelLabel(this, true))
    , m_grid(new MediaGrid(this))
    , m_model(new MediaGridModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    m_empty->setText(localized(u"No shared files yet."));
    m_empty->setAlignment(Qt::AlignCenter);

    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new GalleryDelegate(*this, m_grid));
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setFocusPolicy(Qt::NoFocus);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setResizeMode(QListView::Adjust);
    // The last row is lower than the others by the gap, so the view may not assume one size for
    // all.
    m_grid->setUniformItemSizes(false);
    m_grid->viewport()->setAutoFillBackground(false);
    m_grid->setAutoFillBackground(false);
    customScroll(m_grid);

    m_content = new ListOrEmptyText(m_grid, m_empty, this);
    layout->addWidget(m_content, 1);

    connect(m_grid, &MediaGrid::tileClicked, this, &MediaView::clickTile);
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MediaView::schedulePreviews);
    connect(m_grid->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &MediaView::schedulePreviews);
    connect(&m_store, &Store::mediaChanged, this, &MediaView::showMedia);
    const auto repaint = [this] {
        m_grid->viewport()->update();
        schedulePreviews();
    };
    connect(&m_store, &Store::mediaKeysChanged, this, repaint);
    connect(&m_store, &Store::previewsChanged, this, repaint);
    connect(&m_store, &Store::previewErrorsChanged, this, repaint);
    showMedia();
}

MediaView::~MediaView() = default;

// The order matters: a preview at hand wins over an error or a missing key, and an old error is
// overlooked while a new load runs. Progress also stands for a photo still waiting for its turn.
MediaView::TileContent MediaView::tileContent(const Row& file) const {
    const bool photo = imageFile(file);
    if (photo && m_store.previews().contains(file.id()))
        return TileContent::Image;
    if (voiceFile(file))
        return TileContent::Voice;
    if (!photo)
        return TileContent::Document;
    // Without its key on this device no preview can ever come; a failed one is not coming
    // either until the next showing tries again.
    if (m_store.mediaKeys().value(file.id()).isEmpty())
        return TileContent::Document;
    if (m_store.previewErrors().contains(file.id()) && !m_loading.contains(file.id()))
        return TileContent::Document;
    return TileContent::Progress;
}

QImage MediaView::preview(const Row& file) const {
    return m_store.previews().value(file.id());
}

void MediaView::clickTile(int index) {
    const QList<Row>& files = m_model->files();
    if (index < 0 || index >= files.size())
        return;
    const Row& file = files.at(index);
    if (!voiceFile(file))
        return;
    const auto key = m_store.mediaKeys().constFind(file.id());
    if (key == m_store.mediaKeys().cend())
        return;
    // The key goes into a copy of the row, not into the model's own.
    Row withKey = file;
    withKey.value().insert(QStringLiteral("key"), *key);
    m_store.playVoice(withKey);
}

void MediaView::showEvent(QShowEvent* event) {
    PanelPage::showEvent(event);
    // Lets photos that failed during an earlier showing be tried again in the pass queued below.
    m_tried.clear();
    m_store.perform([store = &m_store] { return store->loadMedia(); });
    schedulePreviews();
}

void MediaView::hideEvent(QHideEvent* event) {
    PanelPage::hideEvent(event);
    m_spinner.stop();
    // Nothing is on screen now: the loads under way are dropped.
    schedulePreviews();
}

void MediaView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_spinner.timerId()) {
        PanelPage::timerEvent(event);
        return;
    }
    m_spinnerStep = (m_spinnerStep + 1) % spinnerSpokes;
    m_grid->viewport()->update();
}

void MediaView::showMedia() {
    m_model->setFiles(m_store.media());
    m_content->showList(!m_store.media().isEmpty());
    schedulePreviews();
}

// Gives the first and last file on screen, both included; {0, -1} stands for none and makes loops
// over the range run zero times. With 3 columns and 8 files, rows 1 to 2 would give 3 and min(8,
// 9) - 1 = 7. A bottom edge below the last row hits no index, hence the fallback to that row.
std::pair<int, int> MediaView::visibleFiles() const {
    const int rows = m_model->rowCount();
    if (rows == 0)
        return {0, -1};
    const QRect area = m_grid->viewport()->rect();
    int first = m_grid->indexAt(QPoint(0, area.top())).row();
    int last = m_grid->indexAt(QPoint(0, area.bottom())).row();
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    const int files = int(m_model->files().size());
    return {first * MediaGridModel::columns,
            std::min(files, (last + 1) * MediaGridModel::columns) - 1};
}

void MediaView::schedulePreviews() {
    // Runs once per turn of the event loop, after the grid has laid out what changed.
    if (m_scheduleQueued)
        return;
    m_scheduleQueued = true;
    // Many requests in one turn fold into one pass through the flag, which the pass clears first
    // so that a request made meanwhile queues another. With `this` as context, the call is dropped
    // if the view is destroyed before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scheduleQueued = false;
            const bool showing = isVisible() && m_content->showsList();
            bool spinning = false;
            const auto [first, last] =
                showing ? visibleFiles() : std::pair<int, int>{0, -1};
            const QList<Row>& files = m_model->files();
            // Loads whose tiles left the screen are dropped; the tile asks again when it is back.
            QSet<qint64> onScreen;
            for (int at = first; at <= last; ++at)
                onScreen.insert(files.at(at).id());
            for (auto load = m_loadCancels.begin(); load != m_loadCancels.end();) {
                if (onScreen.contains(load.key())) {
                    ++load;
                    continue;
                }
                // The id leaves m_tried so that the photo may load again when it returns, but
                // stays in m_loading until its task gets past the wait. Until then it still counts
                // towards maximumPreviewLoads, and a second load of the same file cannot start.
                load.value().cancel();
                m_tried.remove(load.key());
                load = m_loadCancels.erase(load);
            }
            if (showing) {
                for (int at = first; at <= last; ++at) {
                    const Row& file = files.at(at);
                    const TileContent content = tileContent(file);
                    spinning = spinning || content == TileContent::Progress;
                    // Goes on instead of stopping at the limit, since the tiles after this one
                    // still have a say in `spinning`.
                    if (m_loading.size() >= maximumPreviewLoads)
                        continue;
                    if (!imageFile(file) || m_store.previews().contains(file.id()) ||
                        m_loading.contains(file.id()) || m_tried.contains(file.id()))
                        continue;
                    const QString key = m_store.mediaKeys().value(file.id());
                    if (!key.isEmpty())
                        loadPreview(file, key);
                }
            }
            if (spinning && !m_spinner.isActive())
                m_spinner.start(spinnerTickMs, this);
            else if (!spinning)
                m_spinner.stop();
        },
        Qt::QueuedConnection);
}

void MediaView::loadPreview(const Row& file, const QString& key) {
    const qint64 id = file.id();
    const CancelToken cancel;
    m_loading.insert(id);
    m_loadCancels.insert(id, cancel);
    // Stays after the task ends: the pass scheduled then would otherwise start a failed photo
    // again at once, over and over.
    m_tried.insert(id);
    Row withKey = file;
    withKey.value().insert(QStringLiteral("key"), key);
    startTask(
        this,
        [this, withKey, id, cancel]() -> QCoro::Task<> {
            co_await guarded(this, m_store.previewImage(withKey, cancel));
            // m_loading held the id until now, so the token removed next cannot belong to a newer
            // load. The pass scheduled at the end gives the free place to the next photo.
            m_loading.remove(id);
            m_loadCancels.remove(id);
            m_grid->viewport()->update();
            schedulePreviews();
        },
        ignoreErrors);
}

} // namespace nerio
