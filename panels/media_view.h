#pragma once

#include "panel_page.h"
#include "services/row.h"
#include "services/tasks.h"

#include <QAbstractListModel>
#include <QBasicTimer>
#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

class QLabel;

namespace nerio {

class MediaView;
class Store;

// The shared files of the store (Store::media) laid out four to a grid row: each row of the
// model is one row of tiles. A new list changes the grid rows whose files changed and adds or
// removes rows at the end; it never resets the model.
class MediaGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int columns = 4;

    explicit MediaGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<Row>& files() const { return m_files; }
    void setFiles(const QList<Row>& files);
    // The grid row that holds the file at `index` of files().
    static int rowOf(int index) { return index / columns; }

private:
    QList<Row> m_files;
};

// Where the tiles of a grid row lie: four squares 6 apart filling `width`, from the row's top,
// the first column at the leading edge of `direction`.
QRectF tileRect(const QRect& row, int column, int width, Qt::LayoutDirection direction);

// Paints a grid row of tiles: each a preview, a waveform, an activity indicator or a document
// symbol on a faint rounded square.
class GalleryDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit GalleryDelegate(MediaView& media, QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QPixmap& cover(qint64 file, const QImage& image, QSize pixels) const;

    MediaView& m_media;
    QListView* m_view;
    mutable QCache<qint64, QPixmap> m_covers;
};

// The grid's view: reports a click on a tile by the file's index in the list.
class MediaGrid : public QListView {
    Q_OBJECT

public:
    explicit MediaGrid(QWidget* parent = nullptr);

    // The file index of the tile at `point` (viewport coordinates), or -1.
    int fileAt(const QPoint& point) const;
    // The tile of the file at `index`, in viewport coordinates (empty when not laid out).
    QRect tileAt(int index) const;

signals:
    void tileClicked(int index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The Shared media section: every file the server lists for the account as a grid of square
// tiles, the list loaded again each time the panel is shown. Photo tiles show previews made
// from the keys this device's saved history holds; voice-note tiles play the note when
// clicked; a photo whose key this device lacks shows as a document.
//
// Previews are asked of the store only for tiles on screen, at most four at a time, and
// dropped when their tile scrolls away (a dropped one is asked for again when its tile comes
// back). The store opens and decodes them off the GUI thread.
class MediaView : public PanelPage {
    Q_OBJECT

public:
    enum class TileContent { Image, Voice, Progress, Document };

    static constexpr int maximumPreviewLoads = 4;

    explicit MediaView(Store& store, QWidget* parent = nullptr);
    ~MediaView() override;

    // What the tile of `file` shows now.
    TileContent tileContent(const Row& file) const;
    // The preview of `file`, a null image when it has none.
    QImage preview(const Row& file) const;
    // The phase of the activity indicators, in eighths of a turn.
    int spinnerStep() const { return m_spinnerStep; }

    // Runs the click action of the tile of the file at `index`.
    void clickTile(int index);

    MediaGrid* grid() const { return m_grid; }
    QLabel* emptyText() const { return m_empty; }
    MediaGridModel* model() const { return m_model; }
    // The previews being loaded now.
    const QSet<qint64>& loadingPreviews() const { return m_loading; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void showMedia();
    void schedulePreviews();
    void loadPreview(const Row& file, const QString& key);
    // The file indexes of the tiles on screen.
    std::pair<int, int> visibleFiles() const;

    Store& m_store;
    QLabel* m_empty;
    MediaGrid* m_grid;
    MediaGridModel* m_model;
    ListOrEmptyText* m_content;
    QSet<qint64> m_loading;
    QHash<qint64, CancelToken> m_loadCancels; // of the loads in m_loading
    QSet<qint64> m_tried; // previews asked for during this showing
    bool m_scheduleQueued = false;
    QBasicTimer m_spinner;
    int m_spinnerStep = 0;
};

} // namespace nerio
