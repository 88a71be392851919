#pragma once

#include <QScrollBar>

class QWidget;

namespace nerio {

// The slim, always present vertical scroll bar of every list: an 8-unit column that draws
// only its knob, a rounded bar in the text colour at 35 % opacity inset by 2 units. No track,
// no arrows; where nothing can scroll, or the inset knob would be at most 1 unit wide or
// 4 units tall, the column stays empty.
class ThinScroller : public QScrollBar {
    Q_OBJECT

public:
    static constexpr int thickness = 8;
    // The knob never gets shorter than this, so it stays visible in very long lists.
    static constexpr int minimumKnobLength = 16;

    explicit ThinScroller(QWidget* parent = nullptr);
    ~ThinScroller() override;

    // The knob's full rectangle (before the inset); empty when nothing can scroll.
    QRect knobRect() const;
    // The rounded bar as painted; empty when nothing is painted.
    QRectF paintedKnob() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Gives a scroll area the thin scroller: the vertical bar always shown as a ThinScroller and
// no horizontal bar. `widget` is the scroll area itself or content inside one (the nearest
// enclosing scroll area is meant); anything else is left alone. Applying it again leaves the
// installed scroller in place.
void customScroll(QWidget* widget);

} // namespace nerio
