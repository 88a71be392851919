#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

namespace nerio {

// A bundled symbol drawn in one colour, `glyphSize` units square, centred in the widget.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(QString symbol, qreal glyphSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_glyphSize;
    QColor m_color;
};

// A button that is only its symbol: no bezel and no hover chrome; it dims while pressed.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, qreal glyphSize, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_glyphSize;
    QColor m_color;
};

} // namespace nerio
