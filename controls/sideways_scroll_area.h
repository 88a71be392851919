#pragma once

#include <QPoint>
#include <QScrollArea>

#include <optional>

namespace nerio {

// A strip that shows a row of controls wider than itself, without scroll bars, and scrolls
// it sideways: with the mouse wheel (turned either way), by dragging the row with the mouse
// (a drag is no click on the control where it began), and to a control that takes the
// keyboard focus. Right to left, the row starts at the right and scrolls towards the left.
class SidewaysScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit SidewaysScrollArea(QWidget* parent = nullptr);

    // Shows `row`, which the strip adopts; the strip is as high as the row. Its controls can
    // be dragged from as they are when it is set.
    void setRow(QWidget* row);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Moves the row by `pixels` towards its end (back for negative); false when it cannot.
    bool scrollTowardsEnd(int pixels);
    void bringIntoSight(const QWidget& control);

    std::optional<QPoint> m_pressedAt; // where a press that may become a drag began (global)
    int m_pressedValue = 0;
    bool m_dragging = false;
};

} // namespace nerio
