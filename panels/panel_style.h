#pragma once

#include "controls/appearance.h"
#include "controls/typography.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace nerio {

// The colours the settings pages give their texts and controls, each following the palette in
// force.
enum class Tint { Primary, Secondary, Tertiary, Blue, Red, Orange };

QColor systemRed(ColorScheme scheme);
QColor systemOrange(ColorScheme scheme);
// The colour of `tint` against `palette`.
QColor tintColor(Tint tint, const QPalette& palette);

// A label of plain text (never markup) in a text style and a tint, aligned to the leading edge
// and wrapping onto as many lines as it needs. It takes its colour again whenever the palette
// changes.
class TintedLabel : public QLabel {
    Q_OBJECT

public:
    TintedLabel(TextStyle style, Tint tint = Tint::Primary, QWidget* parent = nullptr);

    Tint tint() const { return m_tint; }
    void setTint(Tint tint);

    // The colour the text is drawn in.
    QColor textColor() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    Tint m_tint;
    bool m_applying = false;
};

// A push button of a destructive action: its title in red.
class DestructiveButton : public QPushButton {
    Q_OBJECT

public:
    explicit DestructiveButton(const QString& text, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    bool m_applying = false;
};

// A flat button whose label is the widgets laid out inside it: it draws only a rounded fill
// (none by default) and outline behind them, a light shade while pressed and, while it holds
// focus reached with the keyboard, a focus ring.
// Rows of the settings pages are built on it.
class RowButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RowButton(QWidget* parent = nullptr);

    // The rounded rectangle behind the content; a transparent colour draws none.
    void setFill(const QColor& fill, qreal radius);
    QColor fill() const { return m_fill; }
    // An outline of the same rectangle, drawn inside its edge; transparent draws none.
    void setBorder(const QColor& border);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_focusRing = false;
    QColor m_fill = Qt::transparent;
    QColor m_border = Qt::transparent;
    qreal m_radius = 0;
};

} // namespace nerio
