#include "message_text.h"

#include "services/build_config.h"
#include "services/contact_link.h"
#include "services/visible_text.h"

#include <unicode/uchar.h>

#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nerio {

namespace {

bool usernameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'.' || u == u'_' || u == u'-';
}

// The character at `at` and how many units it takes; a lone surrogate stands for itself.
std::pair<char32_t, qsizetype> characterAt(QStringView text, qsizetype at) {
    const QChar unit = text.at(at);
    if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text.at(at + 1)), 2};
    return {unit.unicode(), 1};
}

// A mark that shows on the character before it, which then reads as another one.
bool showsOnThePrevious(char32_t c) {
    const auto cluster = UGraphemeClusterBreak(u_getIntPropertyValue(
        UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK));
    return (cluster == U_GCB_EXTEND || cluster == U_GCB_SPACING_MARK) &&
           !u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

} // namespace

QStringList MessageText::pieces(const QString& value) {
    return value.split(u' ', Qt::KeepEmptyParts);
}

QList<TextPiece> MessageText::parts(const QString& value) {
    QList<TextPiece> result;
    const auto plain = [&result](QString text, qsizetype start) {
        TextPiece run;
        run.text = std::move(text);
        run.start = start;
        result.append(std::move(run));
    };
    qsizetype start = 0;
    for (const QString& piece : pieces(value)) {
        // The kind is decided after the white space a piece begins with.
        qsizetype lead = 0;
        while (lead < piece.size() && piece.at(lead).isSpace())
            ++lead;
        const QStringView token = QStringView(piece).sliced(lead);
        TextPiece active;
        active.start = start + lead;
        if (token.startsWith(u"http://") || token.startsWith(u"https://")) {
            active.kind = TextPiece::Kind::Link;
            active.text = token.first(linkLength(token)).toString();
            active.destination = linkDestination(active.text);
        } else if (const QString name = mentionName(token); !name.isEmpty()) {
            active.kind = TextPiece::Kind::Mention;
            active.text = u'@' + name;
            active.username = name;
        }
        if (active.kind == TextPiece::Kind::Plain) {
            plain(piece, start);
        } else {
            if (lead > 0)
                plain(piece.first(lead), start);
            const qsizetype rest = lead + active.text.size();
            result.append(std::move(active));
            if (rest < piece.size())
                plain(piece.sliced(rest), start + rest);
        }
        start += piece.size() + 1;
    }
    return result;
}

bool MessageText::endsLink(char32_t c) {
    const auto type = UCharCategory(u_charType(UChar32(c)));
    return u_isUWhiteSpace(UChar32(c)) ||
           u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           type == U_FORMAT_CHAR || type == U_CONTROL_CHAR || type == U_SURROGATE ||
           isInvisible(c);
}

qsizetype MessageText::linkLength(QStringView token) {
    qsizetype end = 0;
    while (end < token.size()) {
        const auto [c, length] = characterAt(token, end);
        if (endsLink(c))
            break;
        end += length;
    }
    return end;
}

QString MessageText::mentionName(QStringView token) {
    if (!token.startsWith(u'@'))
        return {};
    const QStringView rest = token.sliced(1);
    qsizetype end = 0;
    while (end < rest.size() && usernameCharacter(rest.at(end)))
        ++end;
    // A letter with a mark on it is not the letter of the name.
    if (end > 0 && end < rest.size() && showsOnThePrevious(characterAt(rest, end).first))
        --end;
    QStringView name = rest.first(end);
    while (!name.isEmpty() && !name.back().isLetterOrNumber())
        name.chop(1);
    return ContactLink::isUsername(name) ? name.toString() : QString();
}

QUrl MessageText::linkDestination(QStringView token) {
    // A link opens what it shows: a token that hides characters from the reader, or holds
    // more than one link, opens nothing of the sender's choosing.
    if (linkLength(token) != token.size())
        return fallbackLink();
    const QUrl address(token.toString(), QUrl::StrictMode);
    const bool web = address.scheme() == u"http" || address.scheme() == u"https";
    if (!address.isValid() || !web || address.host().isEmpty())
        return fallbackLink();
    return address;
}

QUrl MessageText::fallbackLink() {
    return QUrl(QString::fromUtf8(build::webAddress));
}

QString TextBlock::shownPart(const QString& text) {
    if (text.size() <= shownLength)
        return text;
    const qsizetype end = text.at(shownLength - 1).isHighSurrogate() ? shownLength - 1
                                                                     : shownLength;
    return text.left(end);
}

TextBlock::TextBlock(const QString& text, const QFont& font, qreal width)
    : m_text(text)
    , m_shown(shownPart(text).size()) {
    layOut(font, width);
}

TextBlock::TextBlock(const QList<TextPiece>& pieces, const QString& text, const QFont& font,
                     qreal width)
    : m_text(text)
    , m_shown(shownPart(text).size()) {
    // A piece whose word the end of what is shown cuts off might lead somewhere else.
    const qsizetype cut =
        m_shown < m_text.size() ? QStringView(m_text).first(m_shown).lastIndexOf(u' ') : m_shown;
    for (const TextPiece& piece : pieces) {
        if (m_pieces.size() == activePieces)
            break;
        const qsizetype end = piece.start + piece.text.size();
        if (piece.kind == TextPiece::Kind::Plain || piece.text.isEmpty() || end > cut)
            continue;
        m_pieces.append(piece);
        // Pieces one space apart colour as one run: the space shows nothing either way.
        if (!m_coloured.isEmpty() && m_coloured.back().second + 1 == piece.start)
            m_coloured.back().second = int(end);
        else
            m_coloured.append({int(piece.start), int(end)});
    }
    layOut(font, width);
}

QString TextBlock::layoutText() {
    // Each piece keeps its direction controls to itself, and a link or a mention shows its
    // characters in the order it is read, isolated left to right from the text around it.
    QString shown = m_text.left(m_shown);
    const auto neutralize = [&shown](qsizetype start, qsizetype end, bool all) {
        const QString piece =
            withStrayDirectionControlsNeutralized(QStringView(shown).sliced(start, end - start), all);
        std::copy(piece.cbegin(), piece.cend(), shown.begin() + start);
    };
    for (qsizetype start = 0; start <= m_shown;) {
        const qsizetype space = shown.indexOf(u' ', start);
        const qsizetype end = space < 0 ? m_shown : space;
        neutralize(start, end, false);
        start = end + 1;
    }
    QString isolated;
    isolated.reserve(shown.size() + 2 * m_pieces.size() + 1);
    qsizetype copied = 0;
    for (const TextPiece& piece : m_pieces) {
        const qsizetype end = piece.start + piece.text.size();
        // Nothing in the rest of a link's word reorders what reads around it either.
        if (piece.kind == TextPiece::Kind::Link) {
            const qsizetype space = shown.indexOf(u' ', end);
            neutralize(piece.start, space < 0 ? m_shown : space, true);
        }
        isolated += QStringView(shown).sliced(copied, piece.start - copied);
        isolated += u'\u2066'; // LEFT-TO-RIGHT ISOLATE
        isolated += QStringView(shown).sliced(piece.start, end - piece.start);
        isolated += u'\u2069'; // POP DIRECTIONAL ISOLATE
        m_isolates.append(piece.start);
        m_isolates.append(end);
        copied = end;
    }
    isolated += QStringView(shown).sliced(copied);
    isolated.replace(u'\n', QChar::LineSeparator);
    if (m_shown < m_text.size())
        isolated += u'\u2026';
    return isolated;
}

int TextBlock::toLayout(qsizetype position, bool end) const {
    // Characters put in before `position`; at the end of a range, not one put in right there.
    const auto inserted = end ? std::lower_bound(m_isolates.cbegin(), m_isolates.cend(), position)
                              : std::upper_bound(m_isolates.cbegin(), m_isolates.cend(), position);
    return int(position + (inserted - m_isolates.cbegin()));
}

int TextBlock::toText(int position) const {
    // The isolate characters lie at m_isolates[i] + i in the layout.
    qsizetype before = 0;
    while (before < m_isolates.size() && m_isolates.at(before) + before < position)
        ++before;
    return int(position - before);
}

TextBlock::TextBlock(TextBlock&&) noexcept = default;
TextBlock& TextBlock::operator=(TextBlock&&) noexcept = default;
TextBlock::~TextBlock() = default;

void TextBlock::layOut(const QFont& font, qreal width) {
    m_layout = std::make_unique<QTextLayout>(layoutText(), font);
    // A message reads in its own direction, whatever the window's.
    const Qt::LayoutDirection direction =
        QStringView(m_text).first(m_shown).isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    qreal y = 0;
    qreal used = 0;
    width = std::max<qreal>(width, 1);
    const QString& text = m_layout->text();
    m_layout->beginLayout();
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLineWidth(width);
        // Lines break at spaces only: a line that ends inside a word ends at the last space
        // before it instead, unless the word alone is wider than the line.
        const qsizetype start = line.textStart();
        const qsizetype end = start + line.textLength();
        if (end < text.size() && text.at(end) != u' ' && text.at(end - 1) != u' ' &&
            text.at(end - 1) != QChar::LineSeparator) {
            const qsizetype space = QStringView(text).sliced(start, end - start).lastIndexOf(u' ');
            if (space >= 0)
                line.setNumColumns(int(space + 1), width);
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        used = std::max(used, line.naturalTextWidth());
    }
    m_layout->endLayout();
    m_size = QSizeF(std::ceil(std::min(used, width)),
                    std::ceil(std::max<qreal>(y, QFontMetricsF(font).height())));
    // Right-to-left lines end at the block's right edge.
    if (direction == Qt::RightToLeft) {
        for (int i = 0; i < m_layout->lineCount(); ++i) {
            QTextLine line = m_layout->lineAt(i);
            line.setPosition(QPointF(m_size.width() - line.naturalTextWidth(), line.y()));
        }
    }
}

int TextBlock::pieceAt(QPointF point) const {
    if (!QRectF(QPointF(), m_size).contains(point))
        return -1;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        for (int piece = 0; piece < m_pieces.size(); ++piece) {
            if (pieceRectOn(m_pieces.at(piece), line).contains(point))
                return piece;
        }
        return -1;
    }
    return -1;
}

QRectF TextBlock::pieceRectOn(const TextPiece& piece, const QTextLine& line) const {
    const int lineStart = line.textStart();
    const int from = std::max(toLayout(piece.start), lineStart);
    const int to = std::min(toLayout(piece.start + piece.text.size(), true),
                            lineStart + line.textLength());
    if (from >= to)
        return {};
    // Where its glyphs stand, as a selection of it would: the cursor positions at its ends
    // are ambiguous where its isolate meets text of the other direction.
    qreal left = std::numeric_limits<qreal>::max();
    qreal right = std::numeric_limits<qreal>::lowest();
    for (const QGlyphRun& run : line.glyphRuns(from, to - from)) {
        left = std::min(left, run.boundingRect().left());
        right = std::max(right, run.boundingRect().right());
    }
    if (left > right)
        return {};
    return QRectF(left, line.y(), right - left, line.height());
}

QList<QRectF> TextBlock::pieceRects(int piece) const {
    QList<QRectF> rects;
    if (piece < 0 || piece >= m_pieces.size())
        return rects;
    const TextPiece& wanted = m_pieces.at(piece);
    const int end = toLayout(wanted.start + wanted.text.size(), true);
    const QTextLine first = m_layout->lineForTextPosition(toLayout(wanted.start));
    if (!first.isValid())
        return rects;
    for (int i = first.lineNumber(); i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (line.textStart() >= end)
            break;
        if (const QRectF rect = pieceRectOn(wanted, line); !rect.isEmpty())
            rects.append(rect);
    }
    return rects;
}

QRectF TextBlock::pieceRect(int piece) const {
    QRectF around;
    for (const QRectF& rect : pieceRects(piece))
        around |= rect;
    return around;
}

QString TextBlock::text() const {
    return m_text;
}

int TextBlock::cursorAt(QPointF point) const {
    const int lines = m_layout->lineCount();
    if (lines == 0)
        return 0;
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (point.y() < line.y() + line.height() || i == lines - 1)
            return toText(line.xToCursor(point.x()));
    }
    return 0;
}

QString TextBlock::slice(int start, int end) const {
    if (start > end)
        std::swap(start, end);
    const auto place = [this](int position) {
        return position >= m_shown ? m_text.size() : qsizetype(std::max(position, 0));
    };
    const qsizetype from = place(start);
    return m_text.mid(from, place(end) - from);
}

void TextBlock::draw(QPainter& painter, QPointF origin, const QColor& color,
                     const QColor& linkColor, const QPalette* palette, int selectionStart,
                     int selectionEnd) const {
    // Only the lines in sight are drawn, and only the colour runs on them are handed over:
    // the layout draws its lines once for every run.
    QRectF visible = painter.combinedTransform().inverted().mapRect(QRectF(painter.viewport()));
    if (painter.hasClipping())
        visible &= painter.clipBoundingRect();
    int first = m_layout->lineCount();
    int last = -1;
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (origin.y() + line.y() + line.height() < visible.top() ||
            origin.y() + line.y() > visible.bottom())
            continue;
        first = std::min(first, toText(line.textStart()));
        last = std::max(last, toText(line.textStart() + line.textLength()));
    }
    // Links and mentions take their colour when drawn, so the layout serves every scheme.
    QList<QTextLayout::FormatRange> colours;
    colours.reserve(m_coloured.size() + 1);
    for (const auto& [start, end] : m_coloured) {
        if (end <= first || start >= last)
            continue;
        QTextLayout::FormatRange range;
        range.start = toLayout(start);
        range.length = toLayout(end, true) - range.start;
        range.format.setForeground(linkColor);
        colours.append(range);
    }
    if (palette && selectionStart != selectionEnd) {
        QTextLayout::FormatRange selected;
        selected.start = toLayout(std::min(selectionStart, selectionEnd));
        selected.length = toLayout(std::max(selectionStart, selectionEnd), true) - selected.start;
        selected.format.setBackground(palette->color(QPalette::Highlight));
        selected.format.setForeground(palette->color(QPalette::HighlightedText));
        colours.append(selected);
    }
    painter.save();
    painter.setPen(color);
    m_layout->draw(&painter, origin, colours, visible);
    painter.restore();
}

} // namespace nerio
