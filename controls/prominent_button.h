#pragma once

#include <QAbstractButton>

class QLabel;

namespace nerio {

class Spinner;

// The filled button of a form's main action: as wide as it is laid out, its label centred,
// white on the accent colour (the fill fades while disabled, the label stays white), with a
// small spinner before the label while busy.
class ProminentButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ProminentButton(QWidget* parent = nullptr);

    // The label, shown as plain text.
    void setLabel(const QString& text);
    QString label() const;

    void setBusy(bool busy);
    bool isBusy() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    Spinner* m_spinner;
    QLabel* m_label;
};

} // namespace nerio
