#pragma once

#include "services/row.h"

#include <QImage>
#include <QWidget>

class QAbstractButton;

namespace nerio {

// A file waiting for the next message: its 64 × 64 tile (the picture's preview, a waveform
// for a voice note, else a document) and, over its top-right corner, the remove button, named
// for the file it removes.
class PendingFileChip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int tileSide = 64;

    enum class Tile { Picture, Voice, Document };

    explicit PendingFileChip(Row file, QWidget* parent = nullptr);

    const Row& file() const { return m_file; }
    // The preview of the file, or a null image while there is none.
    void setPreview(const QImage& preview);
    Tile tile() const;
    QAbstractButton* removeButton() const { return m_remove; }

    QSize sizeHint() const override;

signals:
    void removeRequested(qint64 file);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    QRectF tileRect() const;

    Row m_file;
    QImage m_preview;
    QAbstractButton* m_remove;
};

} // namespace nerio
