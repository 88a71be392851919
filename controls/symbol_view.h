#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

namespace nerio {

// A bundled symbol drawn in one colour, `glyphSize` units square, centred in the widget.
// A symbol that points left or right is named as it points left to right and is drawn
// pointing the way the widget's layout reads.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(QString symbol, qreal glyphSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    // The symbol as drawn in the widget's layout direction.
    QString shownSymbol() const;
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    qreal m_glyphSize;
    QColor m_color;
};

// A button that is only its symbol: no bezel and no hover chrome; it dims while pressed.
// Its symbol is mirrored right to left as a SymbolView's is.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, qreal glyphSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString shownSymbol() const;
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    qreal m_glyphSize;
    QColor m_color;
};

} // namespace nerio
