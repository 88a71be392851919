#pragma once

#include "message_row_layout.h"

#include <QObject>
#include <QString>

#include <optional>

class QShortcut;
class QWidget;

namespace nerio {

class MessageListView;

// What the pointer does on the message list beyond clicks: dragging over a message's text or
// note selects its characters, which the copy shortcut puts on the clipboard; a drag is no
// click, so it opens no menu. The pointer shows a hand over the parts that react to clicks and
// a text cursor over texts.
class MessageTextSelection final : public QObject {
    Q_OBJECT

public:
    explicit MessageTextSelection(MessageListView& view);

    // The selected characters; empty when nothing is selected or the message has gone.
    QString selectedText() const;
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Place {
        qint64 message = 0;
        bool note = false;
        int cursor = 0;
    };

    // The text or note under a point of the viewport.
    std::optional<Place> placeAt(QPoint point) const;
    // Where `point` falls in the text the anchor is in, whether inside it or not.
    std::optional<int> cursorIn(const Place& anchor, QPoint point) const;
    void show();
    void pointerMoved(QPoint point);

    MessageListView& m_view;
    QWidget* m_viewport;
    std::optional<Place> m_anchor;
    bool m_dragging = false;
    std::optional<std::pair<qint64, MessageRowLayout::TextRange>> m_selection;
};

} // namespace nerio
