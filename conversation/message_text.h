#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <utility>

class QPainter;
class QPalette;
class QTextLayout;
class QTextLine;

namespace nerio {

// A run of a message text and what a click on it does. A link or a mention is exactly the
// text it opens; the rest of its space-separated piece is plain text beside it.
struct TextPiece {
    enum class Kind { Plain, Link, Mention };

    QString text;        // shown verbatim
    qsizetype start = 0; // where it begins in the whole text
    Kind kind = Kind::Plain;
    QUrl destination; // a link's address
    QString username; // the name a mention looks up

    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// The text of a message cut into its pieces: plain words, links ("http://" or "https://") and
// mentions ("@" and a name).
class MessageText {
public:
    MessageText() = delete;

    // `value` cut at every space, empty pieces kept: joined with single spaces they give
    // `value` back.
    static QStringList pieces(const QString& value);
    // The runs of `value`, in order and together the whole of it: each piece is plain text,
    // or a link or a mention at its start (after white space) with the rest of the piece,
    // if any, plain on either side.
    static QList<TextPiece> parts(const QString& value);

    // How long the link at the start of `token` is: up to the first character that is no part
    // of an address as people read one, that is white space of any kind (line and paragraph
    // separators included), or shows nothing (format and control characters, default
    // ignorables).
    static qsizetype linkLength(QStringView token);
    // Whether `c` ends a link.
    static bool endsLink(char32_t c);
    // The username a mention token names: after the "@", the longest beginning made of the
    // characters of usernames (ASCII letters and digits, ".", "_", "-"), ending in a letter or
    // digit that no mark shows on, when that is a username; empty when it is not.
    static QString mentionName(QStringView token);
    // Where a link token leads: the token as an http or https address, else the fallback. A
    // token that is more than one link (it holds white space or characters that show
    // nothing) leads to the fallback too.
    static QUrl linkDestination(QStringView token);
    // The product's public web address, where links that cannot be read lead.
    static QUrl fallbackLink();
};

// A paragraph laid out in a width: in its own text's direction, wrapped at its spaces (and
// inside a word only when the word is wider than the line), links and mentions coloured, and
// the piece under a point found for clicks. Coordinates are relative to the paragraph's top
// left.
//
// Its cost is bounded whatever the text: it lays out at most the first shownLength characters
// (a longer text ends in an ellipsis), and colours and answers clicks on at most
// activePieces links and mentions. text() and slice() still give the whole text.
class TextBlock {
public:
    static constexpr qsizetype shownLength = 10'000;
    static constexpr qsizetype activePieces = 64;

    // The part of `text` a block lays out: its first shownLength characters, a surrogate pair
    // never cut in two.
    static QString shownPart(const QString& text);

    // Plain text, without links or mentions.
    TextBlock(const QString& text, const QFont& font, qreal width);
    // A message text with the pieces of its shown part: links and mentions answer pieceAt()
    // and are drawn in the link colour.
    TextBlock(const QList<TextPiece>& pieces, const QString& text, const QFont& font, qreal width);
    TextBlock(TextBlock&&) noexcept;
    TextBlock& operator=(TextBlock&&) noexcept;
    ~TextBlock();

    // The width the lines take (at most the width given) and the height of all lines.
    QSizeF size() const { return m_size; }
    // The link or mention at `point`, which is on one of its pieceRects(); -1 where there is
    // none.
    int pieceAt(QPointF point) const;
    // Where a link or mention stands: one rectangle for each line it is on, in order.
    QList<QRectF> pieceRects(int piece) const;
    // The rectangle around all of pieceRects().
    QRectF pieceRect(int piece) const;
    const QList<TextPiece>& pieces() const { return m_pieces; }
    QString text() const;

    // The text position nearest to `point`, for selecting with the pointer.
    int cursorAt(QPointF point) const;
    // The characters from `start` to `end` (either order), line breaks as "\n". A selection
    // that reaches the end of a shortened text takes the rest of the text with it.
    QString slice(int start, int end) const;

    // Draws the lines; the characters from `selectionStart` to `selectionEnd` on the
    // selection colours of `palette` when they differ.
    void draw(QPainter& painter, QPointF origin, const QColor& color, const QColor& linkColor,
              const QPalette* palette = nullptr, int selectionStart = 0,
              int selectionEnd = 0) const;

private:
    QString layoutText();
    void layOut(const QFont& font, qreal width);
    // The part of `piece` on `line`; empty when it has none there.
    QRectF pieceRectOn(const TextPiece& piece, const QTextLine& line) const;
    // Text positions to positions in the layout, which holds an isolate around each link, and
    // back. At the `end` of a range, the position before a character put in there.
    int toLayout(qsizetype position, bool end = false) const;
    int toText(int position) const;

    QString m_text;
    qsizetype m_shown = 0; // how much of m_text is laid out
    std::unique_ptr<QTextLayout> m_layout;
    // Where the layout has a character more than the text: before each of these positions.
    QList<qsizetype> m_isolates;
    QList<TextPiece> m_pieces;
    // The runs of text in the link colour: pieces side by side share one.
    QList<std::pair<int, int>> m_coloured;
    QSizeF m_size;
};

} // namespace nerio
