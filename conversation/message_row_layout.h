#pragma once

#include "controls/appearance.h"
#include "message_content.h"
#include "message_text.h"
#include "services/chat_message.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;
class QStyleOptionViewItem;

namespace nerio {

class MapTileSource;

// What a painted row shows of its attachments' pictures: photo previews and map tiles.
class RowImages {
public:
    virtual ~RowImages() = default;
    // The preview of an image attachment scaled to fill `pixels`; null while there is none.
    virtual QPixmap photo(const Row& file, QSize pixels) const = 0;
    // Why the preview could not be made; empty while there is no failure.
    virtual QString photoFailure(const Row& file) const = 0;
    virtual int spinnerStep() const = 0;
    virtual const MapTileSource* tiles() const = 0;
};

// Where the parts of one row of the message list sit at a given content width, for painting
// and for hit-testing. The delegate keeps one per message and width; it keeps no reference to
// the model. Coordinates are relative to the row's content origin.
//
// A message row is a bubble: the user's own on the trailing side, everybody else's on the
// leading side, the other side kept free. Inside, top to bottom: the location card and its
// note or the message text, one view per attachment, and the footer with the time and the
// save-image button.
class MessageRowLayout {
public:
    // The parts of a row that react to the pointer.
    enum class Part {
        None,
        LoadEarlierButton,
        Row,          // anywhere else on the message's bubble: opens its menu
        Piece,        // a link or a mention of the text; index: the text block's piece
        LocationCard, // opens the map
        Photo,        // index: the attachment
        Voice,        // index: the attachment
        File,         // index: the attachment
        SaveImage,    // saves the first picture
    };
    struct Hit {
        Part part = Part::None;
        int index = -1;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    // What a message row's layout depends on besides the message and the width.
    struct Setting {
        bool own = false;
        bool compact = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        friend bool operator==(const Setting&, const Setting&) = default;
    };

    // Selected characters of a row's text or note.
    struct TextRange {
        bool note = false;
        int start = 0;
        int end = 0;
    };

    // How a row is painted at the moment.
    struct Look {
        ColorScheme scheme = ColorScheme::Light;
        bool outlined = false; // selected, or the focused message
        Hit pressed;
        const RowImages* images = nullptr;
        std::optional<TextRange> selection;
    };

    MessageRowLayout(MessageRowLayout&&) noexcept;
    MessageRowLayout& operator=(MessageRowLayout&&) noexcept;
    ~MessageRowLayout();

    static MessageRowLayout forMessage(const ChatMessage& message, int width, const QFont& font,
                                       const Setting& setting);
    // Another's message, left to right, not compact.
    static MessageRowLayout forMessage(const ChatMessage& message, int width, const QFont& font);
    // The "Load earlier messages" button, centred.
    static MessageRowLayout forLoadEarlier(int width, const QFont& font);

    // A quick height for message rows not laid out yet: the text's characters at the font's
    // average width, and the attachments' fixed heights. It places rows far from the visible
    // area; a row is laid out before it is shown.
    class Estimate {
    public:
        Estimate(int width, const QFont& font);
        int height(const ChatMessage& message) const;

    private:
        qsizetype m_charactersPerLine;
        qreal m_lineSpacing;
        qreal m_footer;
    };

    int height() const { return m_height; }
    // What is at `point`; nothing beside the bubble, in the row's free space.
    Hit hitAt(QPointF point) const;
    // The parts a click opens something with (the location card, links and mentions, the
    // attachments, the save-image button), in the order they are read.
    QList<Hit> controls() const;
    // The rectangle of a part (for Part::Row the bubble); empty when the row has none.
    QRectF partRect(Part part, int index = -1) const;
    // Where a part stands: one rectangle for each line of a link or mention, which together
    // are where it answers the pointer; partRect() for the other parts.
    QList<QRectF> partRects(Part part, int index = -1) const;

    QRectF bubble() const { return m_bubble; }
    bool own() const { return m_own; }
    bool locked() const { return m_locked; }
    // The message text as laid out; nullptr when the row shows none.
    const TextBlock* text() const { return m_text.get(); }
    const TextBlock* note() const { return m_note.get(); }
    // Where the text and the note begin.
    QPointF textOrigin() const { return m_textRect.topLeft(); }
    QPointF noteOrigin() const { return m_noteRect.topLeft(); }
    const std::optional<LocationReading>& location() const { return m_location; }
    // The attachment a part names.
    std::optional<Row> file(Hit hit) const;
    // The attachments shown as photos, in order.
    QList<Row> photos() const;
    QString timeText() const { return m_timeText; }

    void paint(QPainter& painter, QPointF origin, const QStyleOptionViewItem& option,
               const Look& look) const;

private:
    struct Attachment {
        Part part = Part::None;
        QRectF rect;
        Row file;
        QString label; // a file button's name, elided to its place
    };

    MessageRowLayout();
    void mirror(int width);
    void paintButton(QPainter& painter, QPointF origin, const QStyleOptionViewItem& option,
                     bool pressed) const;

    int m_height = 0;
    QFont m_font;
    // The load-earlier row.
    QString m_buttonTitle;
    QRectF m_button;
    // A message row.
    bool m_message = false;
    bool m_own = false;
    bool m_locked = false;
    Qt::LayoutDirection m_direction = Qt::LeftToRight;
    int m_width = 0;
    QRectF m_bubble;
    QRectF m_badge;
    std::unique_ptr<TextBlock> m_text;
    QRectF m_textRect;
    std::optional<LocationReading> m_location;
    QRectF m_card;
    std::unique_ptr<TextBlock> m_note;
    QRectF m_noteRect;
    QList<Attachment> m_attachments;
    QString m_timeText;
    QRectF m_time;
    QRectF m_saveImage;
    int m_firstImage = -1;
};

} // namespace nerio
