#include "message_text.h"

#include "services/build_config.h"
#include "services/visible_text.h"

#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace nerio {

namespace {

bool nameCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || c == U'_' || c == U'.' || c == U'-';
}

} // namespace

QStringList MessageText::pieces(const QString& value) {
    return value.split(u' ', Qt::KeepEmptyParts);
}

QList<TextPiece> MessageText::parts(const QString& value) {
    QList<TextPiece> result;
    qsizetype start = 0;
    for (const QString& piece : pieces(value)) {
        TextPiece part;
        part.text = piece;
        part.start = start;
        const QString token = piece.trimmed();
        if (token.startsWith(u"http://") || token.startsWith(u"https://")) {
            part.kind = TextPiece::Kind::Link;
            part.destination = linkDestination(token);
        } else if (token.startsWith(u'@') && token.size() > 1) {
            part.kind = TextPiece::Kind::Mention;
            part.username = mentionName(token);
        }
        result.append(part);
        start += piece.size() + 1;
    }
    return result;
}

QString MessageText::mentionName(QStringView token) {
    const QStringView name = token.startsWith(u'@') ? token.mid(1) : token;
    qsizetype end = 0;
    while (end < name.size()) {
        char32_t c = name.at(end).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && end + 1 < name.size() &&
            name.at(end + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(end), name.at(end + 1));
            length = 2;
        }
        if (!nameCharacter(c))
            break;
        end += length;
    }
    QStringView kept = name.left(end);
    while (kept.endsWith(u'.') || kept.endsWith(u'-'))
        kept.chop(1);
    return kept.toString();
}

QUrl MessageText::linkDestination(const QString& token) {
    // A link shows what it opens: one that hides characters from the reader opens nothing of
    // the sender's choosing.
    if (std::any_of(token.cbegin(), token.cend(),
                    [](QChar c) { return isInvisible(c.unicode()); }))
        return fallbackLink();
    const QUrl address(token, QUrl::StrictMode);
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
    for (const TextPiece& piece : pieces) {
        if (m_pieces.size() == activePieces)
            break;
        const qsizetype end = piece.start + piece.text.size();
        // A piece cut off by the end of what is shown would lead somewhere else.
        const bool whole = end < m_shown || (end == m_shown && m_shown == m_text.size());
        if (piece.kind == TextPiece::Kind::Plain || piece.text.isEmpty() || !whole)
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
    // Each piece keeps its direction controls to itself, and a link shows its characters in
    // the order it is read, isolated left to right from the text around it.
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
        if (piece.kind != TextPiece::Kind::Link)
            continue;
        const qsizetype end = piece.start + piece.text.size();
        neutralize(piece.start, end, true);
        qsizetype from = piece.start;
        qsizetype to = end;
        while (from < to && shown.at(from).isSpace())
            ++from;
        while (to > from && shown.at(to - 1).isSpace())
            --to;
        isolated += QStringView(shown).sliced(copied, from - copied);
        isolated += u'\u2066'; // LEFT-TO-RIGHT ISOLATE
        isolated += QStringView(shown).sliced(from, to - from);
        isolated += u'\u2069'; // POP DIRECTIONAL ISOLATE
        m_isolates.append(from);
        m_isolates.append(to);
        copied = to;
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
        // Only on the glyphs themselves, not in the empty end of the line.
        const QRectF glyphs = line.naturalTextRect();
        if (point.x() < glyphs.left() || point.x() > glyphs.right())
            return -1;
        const int cursor = toText(line.xToCursor(point.x(), QTextLine::CursorOnCharacter));
        for (int piece = 0; piece < m_pieces.size(); ++piece) {
            const TextPiece& candidate = m_pieces.at(piece);
            if (cursor >= candidate.start && cursor < candidate.start + candidate.text.size())
                return piece;
        }
        return -1;
    }
    return -1;
}

QRectF TextBlock::pieceRect(int piece) const {
    if (piece < 0 || piece >= m_pieces.size())
        return {};
    const TextPiece& wanted = m_pieces.at(piece);
    // A piece that begins with a line break shows from the next line on.
    qsizetype start = wanted.start;
    const qsizetype end = wanted.start + wanted.text.size();
    while (start < end && wanted.text.at(start - wanted.start).isSpace())
        ++start;
    const int first = toLayout(start);
    const QTextLine line = m_layout->lineForTextPosition(first);
    if (!line.isValid())
        return {};
    const int lineEnd = line.textStart() + line.textLength();
    const qreal from = line.cursorToX(first);
    const qreal to = line.cursorToX(std::min(toLayout(end, true), lineEnd));
    return QRectF(std::min(from, to), line.y(), std::abs(to - from), line.height());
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
