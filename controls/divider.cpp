/*
 * Paints a one-pixel-wide column that stretches vertically, taking both colours from the current
 * palette at each paint.
 */
#include "divider.h"

#include "appearance.h"

#include <QPainter>

namespace nerio {

Divider::Divider(QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ColorScheme scheme = colorSchemeOf(palette());
    // The opaque page fill goes first so the translucent line blends with it.
    painter.fillRect(rect(), pageFill(scheme));
    QColor line = primaryForeground(palette());
    line.setAlphaF(scheme == ColorScheme::Dark ? 0.18f : 0.1f);
    painter.fillRect(rect(), line);
}

} // namespace nerio
