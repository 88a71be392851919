#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace nerio {

// The name that stands in for a file's name that shows nothing.
inline constexpr QStringView unnamedFile = u"attachment";

// One JSON object from the server or local storage, with readers that never fail:
// a missing or mistyped value reads as 0, the empty text or the empty list.
class Row {
public:
    Row() = default;
    explicit Row(QJsonObject value)
        : m_value(std::move(value)) {}

    const QJsonObject& value() const noexcept { return m_value; }
    QJsonObject& value() noexcept { return m_value; }
    void setValue(QJsonObject value) { m_value = std::move(value); }

    // The integer under "id"; also the row's identity.
    qint64 id() const { return integer(QStringLiteral("id")); }

    // A number's integer part (fraction dropped toward zero, Booleans as 1 or 0), or a
    // decimal text: an optional sign then ASCII digits, within the 64-bit range. Else 0.
    qint64 integer(QStringView key) const;

    // A text unchanged, a number as its decimal text, anything else empty.
    QString string(QStringView key) const;

    // An array made only of objects, one Row each in order; anything else is empty.
    QList<Row> rows(QStringView key) const;

    // The first of "display_name", "title", "username", "label", "original_name" that is not
    // empty once its invisible characters are left out (visibleText()), without them; else
    // "Conversation #" and the id.
    QString name() const;

    // The name of a file row, as its bubble shows it and the save dialog proposes it: name(),
    // but unnamedFile when that would show nothing but white space or fall back to the
    // conversation's name.
    QString fileName() const;

private:
    // name() without its fallback: empty when no key names anything visible.
    QString givenName() const;

    QJsonObject m_value;
};

// Reads a decimal integer as Row::integer does with a text: optional single sign, ASCII
// digits only, within the 64-bit range.
std::optional<qint64> parseDecimalInteger(QStringView text);

} // namespace nerio
