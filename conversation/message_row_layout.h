#pragma once

#include "services/chat_message.h"

#include <QFont>
#include <QRectF>
#include <QString>

#include <memory>

class QPainter;
class QStyleOptionViewItem;
class QTextLayout;

namespace nerio {

// Where the parts of one row of the message list sit at a given content width, for painting
// and for hit-testing. The delegate builds one for every row it paints or asks about; it
// keeps no reference to the model. Coordinates are relative to the row's content origin.
class MessageRowLayout {
public:
    // The parts of a row that react to the pointer.
    enum class Part { None, LoadEarlierButton };

    MessageRowLayout(MessageRowLayout&&) noexcept;
    MessageRowLayout& operator=(MessageRowLayout&&) noexcept;
    ~MessageRowLayout();

    // A message: its text, shown as plain text and wrapped to `width`.
    static MessageRowLayout forMessage(const ChatMessage& message, int width, const QFont& font);
    // The "Load earlier messages" button, centred.
    static MessageRowLayout forLoadEarlier(int width, const QFont& font);

    // A quick height for message rows not laid out yet: the text's characters at the font's
    // average width. It places rows far from the visible area; a row is laid out before it
    // is shown.
    class Estimate {
    public:
        Estimate(int width, const QFont& font);
        int height(const ChatMessage& message) const;

    private:
        qreal m_charactersPerLine;
        qreal m_lineSpacing;
    };

    int height() const { return m_height; }
    Part partAt(QPointF point) const;
    QRectF partRect(Part part) const;

    // Paints the row with its content origin at `origin`. `option` carries the palette, the
    // state (pressed parts) and the widget whose style draws controls.
    void paint(QPainter& painter, QPointF origin, const QStyleOptionViewItem& option,
               Part pressed = Part::None) const;

private:
    MessageRowLayout();

    std::unique_ptr<QTextLayout> m_text;
    QString m_buttonTitle;
    QRectF m_button;
    QFont m_font;
    int m_height = 0;
};

} // namespace nerio
