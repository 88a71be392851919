#include "message_text.h"

#include "services/build_config.h"

#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <cmath>

namespace nerio {

namespace {

bool nameCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || c == U'_' || c == U'.' || c == U'-';
}

// Line breaks as the text layout understands them; the length stays the same.
QString layoutText(QString text) {
    text.replace(u'\n', QChar::LineSeparator);
    return text;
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
    const QUrl address(token, QUrl::StrictMode);
    const bool web = address.scheme() == u"http" || address.scheme() == u"https";
    if (!address.isValid() || !web || address.host().isEmpty())
        return fallbackLink();
    return address;
}

QUrl MessageText::fallbackLink() {
    return QUrl(QString::fromUtf8(build::webAddress));
}

TextBlock::TextBlock(const QString& text, const QFont& font, qreal width)
    : m_layout(std::make_unique<QTextLayout>(layoutText(text), font)) {
    layOut(font, width);
}

TextBlock::TextBlock(const QList<TextPiece>& pieces, const QString& text, const QFont& font,
                     qreal width)
    : m_layout(std::make_unique<QTextLayout>(layoutText(text), font)) {
    for (const TextPiece& piece : pieces) {
        if (piece.kind != TextPiece::Kind::Plain && !piece.text.isEmpty())
            m_pieces.append(piece);
    }
    layOut(font, width);
}

TextBlock::TextBlock(TextBlock&&) noexcept = default;
TextBlock& TextBlock::operator=(TextBlock&&) noexcept = default;
TextBlock::~TextBlock() = default;

void TextBlock::layOut(const QFont& font, qreal width) {
    // A message reads in its own direction, whatever the window's.
    const Qt::LayoutDirection direction =
        m_layout->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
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
            const qsizetype space = text.lastIndexOf(u' ', end - 1);
            if (space >= start)
                line.setNumColumns(int(space + 1 - start), width);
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
        const int cursor = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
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
    const QTextLine line = m_layout->lineForTextPosition(int(start));
    if (!line.isValid())
        return {};
    const qsizetype lineEnd = line.textStart() + line.textLength();
    const qreal from = line.cursorToX(int(start));
    const qreal to = line.cursorToX(int(std::min(end, lineEnd)));
    return QRectF(std::min(from, to), line.y(), std::abs(to - from), line.height());
}

QString TextBlock::text() const {
    QString text = m_layout->text();
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

int TextBlock::cursorAt(QPointF point) const {
    const int lines = m_layout->lineCount();
    if (lines == 0)
        return 0;
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = m_layout->lineAt(i);
        if (point.y() < line.y() + line.height() || i == lines - 1)
            return line.xToCursor(point.x());
    }
    return 0;
}

QString TextBlock::slice(int start, int end) const {
    if (start > end)
        std::swap(start, end);
    return text().mid(start, end - start);
}

void TextBlock::draw(QPainter& painter, QPointF origin, const QColor& color,
                     const QColor& linkColor, const QPalette* palette, int selectionStart,
                     int selectionEnd) const {
    // Links and mentions take their colour when drawn, so the layout serves every scheme.
    QList<QTextLayout::FormatRange> colours;
    colours.reserve(m_pieces.size());
    for (const TextPiece& piece : m_pieces) {
        QTextLayout::FormatRange range;
        range.start = int(piece.start);
        range.length = int(piece.text.size());
        range.format.setForeground(linkColor);
        colours.append(range);
    }
    if (palette && selectionStart != selectionEnd) {
        QTextLayout::FormatRange selected;
        selected.start = std::min(selectionStart, selectionEnd);
        selected.length = std::abs(selectionEnd - selectionStart);
        selected.format.setBackground(palette->color(QPalette::Highlight));
        selected.format.setForeground(palette->color(QPalette::HighlightedText));
        colours.append(selected);
    }
    painter.save();
    painter.setPen(color);
    m_layout->draw(&painter, origin, colours);
    painter.restore();
}

} // namespace nerio
