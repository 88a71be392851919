#pragma once

#include <QStringList>
#include <QWidget>

namespace nerio {

// A row of mutually exclusive segments, one of them selected, drawn as one rounded control
// whose selected segment is filled with the accent colour. Clicks, the arrow keys and the
// space bar choose a segment; it follows the layout direction.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    // The segments' texts, shown as given.
    void setSegments(const QStringList& texts);
    QStringList segments() const { return m_segments; }

    // -1 while no segment is selected.
    int currentIndex() const { return m_current; }
    // Emits currentIndexChanged() when the index changes; -1 selects none.
    void setCurrentIndex(int index);

    // Where segment `index` is drawn, in widget coordinates.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList m_segments;
    int m_current = 0;
};

} // namespace nerio
