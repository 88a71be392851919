#pragma once

#include "platform/clock.h"

#include <QAbstractButton>
#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace nerio {

// The triangle under a speech bubble: from the top-left corner of `rect` to its top-right
// corner to the middle of its bottom edge, closed.
QPainterPath composerTail(const QRectF& rect);

// One of the composer's round action bubbles: the symbol on a shadowed disc, optionally with
// a tail pointing down at the input row. Its title is its tooltip, as it stands.
class ComposerBubble : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int diameter = 42;

    ComposerBubble(QString symbol, const QString& title, bool tail, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool hasTail() const { return m_tail; }

    QSize sizeHint() const override;

    static QColor fill(bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_tail;
};

// The "Hold to record" bubble: a press starts a hold and every move of the held mouse counts
// as a press again; the release ends it. With the keys on the bubble, Space, Return or Enter
// held down holds it the same way until the key is really up (see HeldKey: its repeats are no
// releases, and type nothing anywhere; the grace runs on `clock`). A hold the window can no
// longer end by a release (the window loses focus, is blocked by a modal dialog, the bubble is
// disabled or hidden, or a key hold loses the keys) ends at that moment instead.
class HoldBubble final : public ComposerBubble {
    Q_OBJECT

public:
    HoldBubble(QString symbol, const QString& title, Clock& clock, QWidget* parent = nullptr);

    bool held() const { return m_held; }

signals:
    void holdChanged(); // the press itself and every move while held
    void holdEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void endHold();

    Clock& m_clock;
    bool m_held = false;
    int m_heldKey = 0; // the key that holds the bubble; 0 for the mouse
};

} // namespace nerio
