/*
 * Replaces a scroll area's vertical bar with a slim one that paints only its knob. All geometry
 * comes from knobGeometry(), served through the bar's own proxy style: hit testing asks
 * subControlRect() for it, and painting reaches it through knobRect() and paintedKnob(). Change
 * the knob there and drawing and mouse handling stay in step. customScroll() installs the bar.
 */
#include "thin_scroller.h"

#include "appearance.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace nerio {

namespace {

// The knob along the bar, proportional to the visible share of the content.
QRect knobGeometry(const QStyleOptionSlider& option) {
    const QRect bounds = option.rect;
    const bool vertical = option.orientation == Qt::Vertical;
    const int length = vertical ? bounds.height() : bounds.width();
    // Widened before subtracting, since the span between two int limits can exceed an int.
    const qint64 range = qint64(option.maximum) - option.minimum;
    if (range <= 0 || length <= 0)
        return {};
    const qint64 page = std::max(option.pageStep, 0);
    // Range plus page stands for the whole content. With a 200-unit bar, values 0 to 600 and a
    // page of 200, the knob is 200 * 200 / 800 = 50 units.
    int knob = int(length * page / (range + page));
    // The lower bound is capped at the bar's length because std::clamp needs its bounds in order;
    // a 10-unit bar gets a 10-unit knob.
    knob = std::clamp(knob, std::min(ThinScroller::minimumKnobLength, length), length);
    // The knob travels only over the length it leaves free. In the example above that is 150
    // units, so position 300 of 600 gives an offset of 75.
    const int offset = QStyle::sliderPositionFromValue(
        option.minimum, option.maximum, option.sliderPosition, length - knob, option.upsideDown);
    return vertical ? QRect(bounds.x(), bounds.y() + offset, bounds.width(), knob)
                    : QRect(bounds.x() + offset, bounds.y(), knob, bounds.height());
}

// Gives the scroll bar its geometry: no arrow buttons, the whole bar as the groove, and the
// knob above, so that clicks and drags match what is drawn.
class ThinScrollerStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        switch (metric) {
        case PM_ScrollBarExtent:
            return ThinScroller::thickness;
        case PM_ScrollBarSliderMin:
            return ThinScroller::minimumKnobLength;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // Always shown, and without the scroll menu of the desktop's own bars.
        if (hint == SH_ScrollBar_Transient || hint == SH_ScrollBar_ContextMenu)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !slider)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect bounds = slider->rect;
        const QRect knob = knobGeometry(*slider);
        const bool vertical = slider->orientation == Qt::Vertical;
        switch (part) {
        case SC_ScrollBarGroove:
            return bounds;
        case SC_ScrollBarSlider:
            return knob;
        case SC_ScrollBarSubPage:
            // Without a knob there is nothing to page through, so both page areas are empty and a
            // click finds only the groove.
            if (knob.isEmpty())
                return {};
            // QRect's right and bottom edges are inclusive, so the area stops one unit before the
            // knob. With the knob at the very start the rectangle has no extent and contains no
            // point.
            return vertical ? QRect(bounds.topLeft(), QPoint(bounds.right(), knob.top() - 1))
                            : QRect(bounds.topLeft(), QPoint(knob.left() - 1, bounds.bottom()));
        case SC_ScrollBarAddPage:
            if (knob.isEmpty())
                return {};
            return vertical ? QRect(QPoint(bounds.left(), knob.bottom() + 1), bounds.bottomRight())
                            : QRect(QPoint(knob.right() + 1, bounds.top()), bounds.bottomRight());
        default:
            // Every other part, the arrow buttons among them, gets no area.
            return {};
        }
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& point, const QWidget* widget) const override {
        if (control != CC_ScrollBar)
            return QProxyStyle::hitTestComplexControl(control, option, point, widget);
        // These three do not overlap, but the groove covers them all, so it is the answer only
        // when none of them matches.
        for (const SubControl part :
             {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
            if (subControlRect(control, option, part, widget).contains(point))
                return part;
        }
        return option->rect.contains(point) ? SC_ScrollBarGroove : SC_None;
    }
};

QStyle* baseStyle() {
    // The proxy owns its base, so it gets an instance of its own of the application's style.
    QStyle* style = QStyleFactory::create(QApplication::style()->name());
    // The factory returns null for a style it cannot create by name; Fusion comes with Qt itself.
    return style ? style : QStyleFactory::create(QStringLiteral("Fusion"));
}

QAbstractScrollArea* scrollAreaFor(QWidget* widget) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        return area;
    // Climbs until a widget turns out to be the viewport of its parent. A child of a scroll area
    // that is not its viewport does not count as content of that area, and the climb goes on to an
    // outer one. At the top the parent is null and the loop ends.
    for (QWidget* child = widget; child; child = child->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(child->parentWidget());
        if (area && child == area->viewport())
            return area;
    }
    return nullptr;
}

} // namespace

ThinScroller::ThinScroller(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent) {
    // setStyle() does not take ownership, so the style is made a child of the bar.
    auto* style = new ThinScrollerStyle(baseStyle());
    style->setParent(this);
    setStyle(style);
}

ThinScroller::~ThinScroller() {
    // Leave the widget on the application style before its own style goes away.
    setStyle(nullptr);
}

QRect ThinScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Asks the style instead of calling knobGeometry() directly, so the answer is the rectangle
    // the mouse handling uses.
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

QRectF ThinScroller::paintedKnob() const {
    // In the 8-unit column a 50-unit knob is painted 4 wide and 46 tall; the corner radius of 2
    // then makes its ends half circles.
    const QRectF knob = QRectF(knobRect()).adjusted(2, 2, -2, -2);
    if (knob.width() <= 1 || knob.height() <= 4)
        return {};
    return knob;
}

void ThinScroller::paintEvent(QPaintEvent*) {
    const QRectF knob = paintedKnob();
    if (knob.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = primaryForeground(palette());
    color.setAlphaF(0.35f);
    QPainterPath bar;
    bar.addRoundedRect(knob, 2, 2);
    painter.fillPath(bar, color);
}

void customScroll(QWidget* widget) {
    QAbstractScrollArea* area = widget ? scrollAreaFor(widget) : nullptr;
    if (!area || qobject_cast<ThinScroller*>(area->verticalScrollBar()))
        return;
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area takes ownership of the new bar and deletes the old one, so pointers to the previous
    // bar must not be kept across this call.
    area->setVerticalScrollBar(new ThinScroller);
}

} // namespace nerio
