/*
 * Draws equal-width segments on a tinted track and keeps one index, m_current, as the selection,
 * with -1 for none. Mouse and keyboard both go through setCurrentIndex(), which rejects indexes
 * out of range and signals real changes only. segmentRect() is the one source of geometry:
 * painting and hit testing both use it, so a click lands on the segment seen there, in either
 * layout direction.
 */
#include "segmented_control.h"

#include "appearance.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace nerio {

namespace {

constexpr int controlHeight = 30;
constexpr int radius = 7;
constexpr int inset = 2;
constexpr int padding = 14;

} // namespace

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedControl::setSegments(const QStringList& texts) {
    m_segments = texts;
    // An index past the new end moves to the last segment without currentIndexChanged(): index 4
    // becomes 2 when three texts are set. No selection stays no selection, and an empty list
    // leaves 0.
    if (m_current >= 0)
        m_current = std::clamp(m_current, 0, int(std::max<qsizetype>(0, texts.size() - 1)));
    setAccessibleName(m_segments.value(m_current));
    updateGeometry();
    update();
}

void SegmentedControl::setCurrentIndex(int index) {
    if (index < -1 || index >= m_segments.size() || index == m_current)
        return;
    // The index and the accessible name are up to date before the signal, so a slot can read them
    // back.
    m_current = index;
    setAccessibleName(m_segments.value(index));
    update();
    emit currentIndexChanged(index);
}

QRect SegmentedControl::segmentRect(int index) const {
    if (m_segments.isEmpty() || index < 0 || index >= m_segments.size())
        return {};
    const QRect inner = rect().adjusted(inset, inset, -inset, -inset);
    const int count = int(m_segments.size());
    // Multiplying before dividing spreads the rounding, and neighbours share an edge without gap
    // or overlap: an inner width of 100 with three segments gives widths of 33, 33 and 34.
    const int left = inner.left() + inner.width() * index / count;
    const int right = inner.left() + inner.width() * (index + 1) / count;
    const QRect box(left, inner.top(), right - left, inner.height());
    return QStyle::visualRect(layoutDirection(), rect(), box);
}

QSize SegmentedControl::sizeHint() const {
    int widest = 0;
    for (const QString& text : m_segments)
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    // Every segment gets the width of the widest text: three segments with a widest text of 40
    // need 3 * (40 + 28) + 4 = 208.
    return {int(m_segments.size()) * (widest + 2 * padding) + 2 * inset, controlHeight};
}

QSize SegmentedControl::minimumSizeHint() const {
    return sizeHint();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QPalette& colors = palette();

    QColor track = primaryForeground(colors);
    track.setAlphaF(0.07f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);

    for (int i = 0; i < m_segments.size(); ++i) {
        const QRect box = segmentRect(i);
        QColor text = primaryForeground(colors);
        if (i == m_current) {
            QColor fill = accentColor();
            if (!enabled)
                fill.setAlphaF(0.4f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // The corner radius shrinks by the inset, 7 to 5, so the fill's corners run parallel
            // to the track's.
            painter.drawRoundedRect(QRectF(box), radius - inset, radius - inset);
            text = Qt::white;
        } else if (!enabled) {
            text = secondaryOn(colors, {compositedOver(track, colors.color(QPalette::Window)),
                                        compositedOver(track, colors.color(QPalette::Base))});
        }
        // The focus ring is drawn on the selected segment, so none shows while the index is -1.
        if (i == m_current && hasFocus()) {
            QPen focus(colors.color(QPalette::Highlight).lighter(140), 1.5);
            painter.setPen(focus);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), radius - inset,
                                    radius - inset);
        }
        painter.setPen(text);
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(m_segments[i], Qt::ElideRight, box.width()));
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press on the thin rim around the segments hits none and leaves the selection alone.
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            setCurrentIndex(i);
            break;
        }
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
    case Qt::Key_Left:
        // The lower bound matters because setCurrentIndex() takes -1 as "none": without it,
        // stepping back from the first segment would clear the selection. Stepping past the last
        // one is rejected there. With nothing selected, either arrow chooses the first segment.
        setCurrentIndex(std::max(0, m_current + (rightToLeft ? 1 : -1)));
        break;
    case Qt::Key_Right:
        setCurrentIndex(std::max(0, m_current + (rightToLeft ? -1 : 1)));
        break;
    case Qt::Key_Space:
        // Space wraps from the last segment to the first. The divisor is at least 1, so an empty
        // control does not divide by zero.
        setCurrentIndex((m_current + 1) % int(std::max<qsizetype>(1, m_segments.size())));
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace nerio
