#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

namespace nerio {

class SymbolButton;
class SymbolView;

// A one-line search field, 42 units high: a magnifier, the text field and, while there is
// text, a clear button, on a tinted rounded background whose outline turns blue while the
// field has keyboard focus. Every keystroke reaches textChanged() unchanged (nothing is
// trimmed). Return emits submitted(); the clear button empties the text, then emits
// submitted().
class SearchInput : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)

public:
    // `placeholder` is an English text key, shown through localized().
    explicit SearchInput(QString placeholder, QWidget* parent = nullptr);

    QString placeholder() const { return m_placeholder; }
    QString text() const;
    void setText(const QString& text);

    // Whether the text field has keyboard focus (the outline is blue exactly then).
    bool isFocused() const { return m_focused; }

    QLineEdit* lineEdit() const { return m_edit; }
    SymbolButton* clearButton() const { return m_clear; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void textChanged(const QString& text);
    void submitted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTexts();
    void applyColors();
    // The tint the control lays over the page behind it.
    QColor fillColor() const;

    QString m_placeholder;
    SymbolView* m_magnifier;
    QLineEdit* m_edit;
    SymbolButton* m_clear;
    bool m_focused = false;
};

} // namespace nerio
