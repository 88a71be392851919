#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QString>
#include <QWidget>

#include <utility>

class QPainter;

namespace nerio {

// Draws `symbol` in `color`, `glyphSize` units square, centred in `widget`, pointing the way the
// widget's layout reads.
void paintCentredSymbol(QPainter& painter, const QWidget& widget, const QString& symbol,
                        qreal glyphSize, const QColor& color);
// The size hint of a widget that is only a glyph of `glyphSize` units.
QSize glyphSizeHint(qreal glyphSize);

// What the symbol widgets below share: the symbol, its size and its colour, and a repaint when
// the layout direction turns the symbol round.
template <typename Base> class SymbolWidget : public Base {
public:
    SymbolWidget(QString symbol, qreal glyphSize, QWidget* parent)
        : Base(parent)
        , m_symbol(std::move(symbol))
        , m_glyphSize(glyphSize) {
        this->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QString symbol() const { return m_symbol; }
    // The symbol as drawn in the widget's layout direction.
    QString shownSymbol() const;
    QColor color() const { return m_color; }
    void setColor(const QColor& color) {
        if (color == m_color)
            return;
        m_color = color;
        this->update();
    }

    QSize sizeHint() const override { return glyphSizeHint(m_glyphSize); }

protected:
    void setSymbolText(const QString& symbol) {
        if (symbol == m_symbol)
            return;
        m_symbol = symbol;
        this->update();
    }
    void paintGlyph(QPainter& painter) const {
        paintCentredSymbol(painter, *this, m_symbol, m_glyphSize, m_color);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutDirectionChange)
            this->update();
        Base::changeEvent(event);
    }

private:
    QString m_symbol;
    qreal m_glyphSize;
    QColor m_color = Qt::black;
};

extern template class SymbolWidget<QWidget>;
extern template class SymbolWidget<QAbstractButton>;

// A bundled symbol drawn in one colour, `glyphSize` units square, centred in the widget.
// A symbol that points left or right is named as it points left to right and is drawn
// pointing the way the widget's layout reads.
class SymbolView : public SymbolWidget<QWidget> {
    Q_OBJECT

public:
    SymbolView(QString symbol, qreal glyphSize, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol) { setSymbolText(symbol); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button that is only its symbol: no bezel and no hover chrome; it dims while pressed.
// Its symbol is mirrored right to left as a SymbolView's is.
class SymbolButton : public SymbolWidget<QAbstractButton> {
    Q_OBJECT

public:
    SymbolButton(QString symbol, qreal glyphSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nerio
