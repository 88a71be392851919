#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace nerio {

class SymbolView;

// Fills a pane that has nothing to show: a large symbol, a title and a short explanation,
// centred on the page background. Title and detail are English text keys, shown through
// localized(); the detail wraps in centred lines at most 420 units wide.
class EmptyPanel : public QWidget {
    Q_OBJECT

public:
    EmptyPanel(QString title, QString detail, QString symbol, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString detail() const { return m_detail; }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void applyColors();

    QString m_title;
    QString m_detail;
    QString m_symbol;
    SymbolView* m_symbolView;
    QLabel* m_titleLabel;
    QLabel* m_detailLabel;
};

} // namespace nerio
