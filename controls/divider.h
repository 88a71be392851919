#pragma once

#include <QWidget>

namespace nerio {

// A vertical hairline between two columns, in the separator colour of the palette.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nerio
