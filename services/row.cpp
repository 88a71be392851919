/*
 * Reads fields of one JSON object leniently and turns them into integers, texts, child rows and
 * display names. integer() and string() branch on the JSON type and pass numbers and decimal texts
 * to the free helpers, while givenName() builds on string() and feeds both name() and fileName().
 * The readers leave the object unchanged and may be called in any order. A result of 0 or an empty
 * text can also mean that the field was absent or malformed.
 */
#include "row.h"

#include "visible_text.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace nerio {

namespace {

// Integer value of a JSON number, kept whole for 64-bit integers. Doubles outside the
// 64-bit range, NaN and infinities read as 0.
qint64 integerOfNumber(const QJsonValue& value) {
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return cbor.toInteger();
    const double number = value.toDouble();
    constexpr double lowest = -9223372036854775808.0; // -2^63, exactly representable
    constexpr double beyond = 9223372036854775808.0;  // 2^63
    // The upper bound is exclusive because 2^63 itself does not fit in qint64, and casting an
    // out-of-range double is undefined behaviour.
    if (!std::isfinite(number) || number < lowest || number >= beyond)
        return 0;
    return static_cast<qint64>(std::trunc(number));
}

QString textOfNumber(const QJsonValue& value) {
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return QString::number(cbor.toInteger());
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<qint64> parseDecimalInteger(QStringView text) {
    qsizetype pos = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        pos = 1;
    }
    if (pos == text.size())
        return std::nullopt;
    // Accumulate toward the negative side: its range is one larger.
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Checked before the step, so that it cannot overflow. With value at -922337203685477580,
        // the digit 8 gives that same number as the bound and passes, reaching exactly -2^63; the
        // digit 9 gives -922337203685477579 and is refused.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // -2^63 has no positive counterpart, so "9223372036854775808" is refused here, while the same
    // digits after a minus sign have already been returned.
    if (value == minimum)
        return std::nullopt;
    return -value;
}

qint64 Row::integer(QStringView key) const {
    const QJsonValue value = m_value.value(key);
    switch (value.type()) {
    case QJsonValue::Double:
        return integerOfNumber(value);
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::String:
        return parseDecimalInteger(value.toString()).value_or(0);
    default:
        return 0;
    }
}

QString Row::string(QStringView key) const {
    const QJsonValue value = m_value.value(key);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return textOfNumber(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return {};
    }
}

QList<Row> Row::rows(QStringView key) const {
    const QJsonValue value = m_value.value(key);
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QList<Row> result;
    result.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One element of another type discards the rows collected so far: [{"id":1}, 3] gives no
        // rows, not one.
        if (!element.isObject())
            return {};
        result.append(Row(element.toObject()));
    }
    return result;
}

QString Row::givenName() const {
    static const QString keys[] = {
        QStringLiteral("display_name"), QStringLiteral("title"),         QStringLiteral("username"),
        QStringLiteral("label"),        QStringLiteral("original_name"),
    };
    // Names are chosen by others: what shows nothing is left out, so that a name of only
    // invisible characters counts as none.
    for (const QString& key : keys) {
        QString text = visibleText(string(key));
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QString Row::name() const {
    const QString name = givenName();
    return name.isEmpty() ? QStringLiteral("Conversation #") + QString::number(id()) : name;
}

QString Row::fileName() const {
    const QString name = givenName();
    // Trimming serves only the test: a name with visible text is returned with its outer spaces.
    return name.trimmed().isEmpty() ? unnamedFile.toString() : name;
}

} // namespace nerio
