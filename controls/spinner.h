#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace nerio {

// A small activity indicator: a ring of fading spokes that turns while the widget is shown.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int side = 16, QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    static constexpr int spokes = 8;

    int m_side;
    int m_step = 0;
    QColor m_color;
    QBasicTimer m_timer;
};

} // namespace nerio
