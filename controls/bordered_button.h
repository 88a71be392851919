#pragma once

#include <QPushButton>
#include <QString>

namespace nerio {

// A push button in the application's own bordered look, for secondary actions: its title, and
// an optional symbol before it, in the text colour on a faint rounded fill with a hairline
// outline. Pressed, the fill deepens; disabled, the title fades to the palette's disabled
// text, still readable. The symbol follows the reading direction.
class BorderedButton : public QPushButton {
    Q_OBJECT

public:
    explicit BorderedButton(const QString& text = QString(), QWidget* parent = nullptr);

    // A bundled symbol drawn before the title; empty for none.
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }

    // The colours the button is drawn in, for the palette in force.
    QColor fillColor() const;
    QColor titleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

} // namespace nerio
