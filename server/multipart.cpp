/*
 * Parses a whole multipart/form-data body held in memory into parts, then looks the parts up by
 * name. The boundary comes from the content type; the body is walked from one delimiter to the
 * next, with each part's headers parsed before its data is copied. Any breach of the format gives
 * up the whole form, so a caller gets every part or none. The helpers share one rule: a double
 * quote switches quoting on or off, and separators and line ends inside quotes are ordinary
 * characters.
 */
#include "server/multipart.h"

namespace nerio::devserver {

namespace {

// The closing delimiter is tested before this limit, so a form with exactly 32 parts still passes.
constexpr int maxParts = 32;
constexpr qsizetype maxHeaderBlock = 16 * 1024;

// Splits "a; b=c; d=\"e;f\"" at the separator, outside double quotes.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator) {
    QList<QByteArray> pieces;
    QByteArray current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last piece has no separator behind it. It is added even when empty, so the result has at
    // least one piece. Quotes stay in the pieces and are removed later by unquote.
    pieces.append(current);
    return pieces;
}

QByteArray unquote(QByteArray value) {
    value = value.trimmed();
    // Only a matching pair is removed. The size check keeps a lone quote, which both starts and
    // ends with one, from being cut to a negative length.
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

// The end of a part's header block: the first CR LF CR LF outside double quotes.
qsizetype headerEnd(const QByteArray& body, qsizetype from) {
    bool quoted = false;
    const qsizetype limit = std::min(body.size(), from + maxHeaderBlock);
    // All four bytes of the blank line must lie within the limit, which also keeps the look-ahead
    // inside the body. The result is the index of the first CR: for "A: b" starting at 10 it is
    // 14, and the data begins at 18.
    for (qsizetype i = from; i + 3 < limit; ++i) {
        if (body[i] == '"')
            quoted = !quoted;
        if (!quoted && body[i] == '\r' && body[i + 1] == '\n' && body[i + 2] == '\r' &&
            body[i + 3] == '\n')
            return i;
    }
    return -1;
}

// Turns a header block, without its closing blank line, into a part that has no data yet. A part
// needs a form-data disposition and a name that is not empty; other headers are ignored.
std::optional<FormPart> parseHeaders(const QByteArray& block) {
    FormPart part;
    bool disposition = false;
    // Header lines end at CR LF outside quotes; a quoted file name may hold CR and LF.
    QList<QByteArray> lines;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < block.size(); ++i) {
        const char c = block[i];
        if (c == '"')
            quoted = !quoted;
        // The quote state must follow the same rule as headerEnd, or the two would disagree on
        // where a header line ends.
        if (!quoted && c == '\r' && i + 1 < block.size() && block[i + 1] == '\n') {
            lines.append(current);
            current.clear();
            ++i;
            continue;
        }
        current.append(c);
    }
    lines.append(current);

    for (const QByteArray& line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon or without a header name are skipped and do not fail the part.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            part.contentType = value;
        } else if (name == "content-disposition") {
            const QList<QByteArray> pieces = splitOutsideQuotes(value, ';');
            if (pieces.isEmpty() || pieces.first().trimmed().toLower() != "form-data")
                return std::nullopt;
            disposition = true;
            for (qsizetype i = 1; i < pieces.size(); ++i) {
                const qsizetype equals = pieces[i].indexOf('=');
                if (equals < 0)
                    continue;
                const QByteArray key = pieces[i].left(equals).trimmed().toLower();
                const QByteArray text = unquote(pieces[i].mid(equals + 1));
                if (key == "name")
                    part.name = QString::fromUtf8(text);
                else if (key == "filename")
                    part.fileName = QString::fromUtf8(text);
            }
        }
    }
    if (!disposition || part.name.isEmpty())
        return std::nullopt;
    return part;
}

} // namespace

std::optional<MultipartForm> MultipartForm::parse(const QByteArray& contentType,
                                                  const QByteArray& body) {
    const QList<QByteArray> parameters = splitOutsideQuotes(contentType, ';');
    if (parameters.isEmpty() || parameters.first().trimmed().toLower() != "multipart/form-data")
        return std::nullopt;
    QByteArray boundary;
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const qsizetype equals = parameters[i].indexOf('=');
        if (equals > 0 && parameters[i].left(equals).trimmed().toLower() == "boundary")
            boundary = unquote(parameters[i].mid(equals + 1));
    }
    // An empty boundary would make every CR LF followed by two dashes a delimiter.
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;

    const QByteArray opening = "--" + boundary;
    // The line break before the dashes belongs to the delimiter, so it does not end up in the data
    // of the part before it.
    const QByteArray delimiter = "\r\n--" + boundary;
    qsizetype position;
    // The first delimiter may stand at the very start, with no line break before it. Otherwise
    // everything up to the first full delimiter is a preamble and is skipped.
    if (body.startsWith(opening)) {
        position = opening.size();
    } else {
        const qsizetype found = body.indexOf(delimiter);
        if (found < 0)
            return std::nullopt;
        position = found + delimiter.size();
    }

    MultipartForm form;
    while (true) {
        // At the top of each round, position is just behind a boundary. Two dashes end the form
        // and CR LF opens another part; anything else, including a body that stops here, is an
        // error.
        if (body.mid(position, 2) == "--")
            return form; // the closing delimiter; anything after it is the epilogue
        if (body.mid(position, 2) != "\r\n" || form.m_parts.size() >= maxParts)
            return std::nullopt;
        position += 2;
        const qsizetype end = headerEnd(body, position);
        if (end < 0)
            return std::nullopt;
        std::optional<FormPart> part = parseHeaders(body.mid(position, end - position));
        if (!part)
            return std::nullopt;
        const qsizetype dataStart = end + 4;
        // The search starts right at the data, so an empty part is found with a length of zero. A
        // missing delimiter means the body was cut off.
        const qsizetype next = body.indexOf(delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        part->data = body.mid(dataStart, next - dataStart);
        form.m_parts.append(std::move(*part));
        position = next + delimiter.size();
    }
}

std::optional<QString> MultipartForm::field(const QString& name) const {
    for (const FormPart& part : m_parts) {
        if (part.name == name && !part.fileName)
            return QString::fromUtf8(part.data);
    }
    return std::nullopt;
}

// The pointer leads into this form's own list, so it is valid only as long as the form exists and
// is not changed.
const FormPart* MultipartForm::file(const QString& name) const {
    for (const FormPart& part : m_parts) {
        if (part.name == name && part.fileName)
            return &part;
    }
    return nullptr;
}

} // namespace nerio::devserver
