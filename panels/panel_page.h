#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"

class QAbstractScrollArea;
class QLabel;
class QStackedLayout;

namespace nerio {

// A full-page side panel: painted with the page background of the palette in force, and
// told when the palette changes so that it can pick its colours again.
class PanelPage : public QWidget {
    Q_OBJECT

public:
    explicit PanelPage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Called once the palette changed; the page has been repainted by then.
    virtual void applyColors() {}
};

// A panel's list, or in its place, while there is nothing to list, a text in the secondary
// style. It keeps both in the colours of the palette in force.
class ListOrEmptyText : public QWidget {
    Q_OBJECT

public:
    // `list` and `empty` become children of the new widget.
    ListOrEmptyText(QAbstractScrollArea* list, QLabel* empty, QWidget* parent = nullptr);

    void showList(bool hasRows);
    bool showsList() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QAbstractScrollArea* m_list;
    QLabel* m_empty;
    QStackedLayout* m_stack;
};

// A plain-text label of the panels: never rich text, wrapping as asked.
QLabel* panelLabel(QWidget* parent, bool wrap);
// Gives `label` a text colour of its own (the secondary style, the system red ...).
void setTextColor(QLabel* label, const QColor& color);

// Runs an action once a quiet time has passed since it was last asked for: each start()
// replaces the waiting action and waits the whole delay again; cancel() drops it.
class Debounce {
public:
    Debounce(Clock& clock, std::chrono::milliseconds delay);

    void start(std::function<void()> action);
    void cancel();
    bool isPending() const { return m_timer != nullptr; }

private:
    Clock& m_clock;
    std::chrono::milliseconds m_delay;
    std::unique_ptr<Clock::Timer> m_timer;
};

} // namespace nerio
