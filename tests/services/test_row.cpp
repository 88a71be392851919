/*
 * Checks how Row turns loosely typed JSON into integers, texts, child rows and display names, and
 * that the error types hand back the text they were given. Most cases are tables: a data slot
 * lists JSON beside the expected result, and its partner builds a Row from each entry and compares
 * one accessor. A value that cannot be read is expected to come back as 0, an empty text or an
 * empty list, not as an error. No state is shared between cases, so they can run in any order.
 */
#include "services/chat_message.h"
#include "services/errors.h"
#include "services/row.h"

#include <QJsonDocument>
#include <QTest>

using nerio::Row;

namespace {

// A row holding `json` under the key "v".
Row rowWith(const char* json) {
    // The value is spliced in as raw JSON, so a fixture brings its own quotes: 42 gives {"v":42},
    // a number, while "42" in quotes gives a text.
    const QByteArray text = QByteArrayLiteral("{\"v\":") + json + '}';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // A fixture that fails to parse would leave an empty object, and every case expecting 0 or an
    // empty text would then pass without testing anything. Hence the abort.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s", json);
    return Row(document.object());
}

} // namespace

// QtTest runs each private slot as a test, except those ending in _data, which it calls first to
// fill the table for the slot of the same name. Column names and types must match the QFETCH lines
// there.
class TestRow : public QObject {
    Q_OBJECT

private slots:
    void integer_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected");
        // Numbers
        QTest::newRow("integer") << QByteArray("42") << qint64(42);
        // Truncation, not rounding: 3.9 would round to 4, and taking the floor of -3.9 would give
        // -4.
        QTest::newRow("fraction toward zero") << QByteArray("3.9") << qint64(3);
        QTest::newRow("negative fraction toward zero") << QByteArray("-3.9") << qint64(-3);
        QTest::newRow("true") << QByteArray("true") << qint64(1);
        QTest::newRow("false") << QByteArray("false") << qint64(0);
        // As a double this would become 2^63, one past the range, so it has to remain an integer
        // from the parser to the result.
        QTest::newRow("largest integer kept whole")
            << QByteArray("9223372036854775807") << Q_INT64_C(9223372036854775807);
        QTest::newRow("smallest integer kept whole")
            << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
        // 2^53 + 1 is the first positive integer a double cannot hold; a detour through double
        // would return 9007199254740992.
        QTest::newRow("above 2^53 kept whole")
            << QByteArray("9007199254740993") << Q_INT64_C(9007199254740993);
        // Casting a double outside qint64's range is undefined behaviour in C++, so the range has
        // to be tested before the cast. The result is 0, not the nearest limit.
        QTest::newRow("double beyond range") << QByteArray("1e300") << qint64(0);
        QTest::newRow("double just beyond range") << QByteArray("9.3e18") << qint64(0);
        QTest::newRow("double below range") << QByteArray("-1e19") << qint64(0);
        // Texts
        QTest::newRow("text") << QByteArray("\"42\"") << qint64(42);
        QTest::newRow("plus sign") << QByteArray("\"+7\"") << qint64(7);
        QTest::newRow("minus sign") << QByteArray("\"-7\"") << qint64(-7);
        QTest::newRow("leading zero") << QByteArray("\"07\"") << qint64(7);
        QTest::newRow("lone plus") << QByteArray("\"+\"") << qint64(0);
        QTest::newRow("lone minus") << QByteArray("\"-\"") << qint64(0);
        // Catches a reader that strips the plus and passes "-7" on to a parser that takes a sign
        // of its own.
        QTest::newRow("two signs") << QByteArray("\"+-7\"") << qint64(0);
        QTest::newRow("leading space") << QByteArray("\" 7\"") << qint64(0);
        QTest::newRow("trailing space") << QByteArray("\"7 \"") << qint64(0);
        // Texts are read more strictly than numbers: the number 3.9 is cut to 3, but a text with a
        // decimal point or an exponent is refused whole.
        QTest::newRow("decimal point") << QByteArray("\"7.0\"") << qint64(0);
        QTest::newRow("exponent") << QByteArray("\"7e2\"") << qint64(0);
        QTest::newRow("trailing letter") << QByteArray("\"7a\"") << qint64(0);
        QTest::newRow("separator") << QByteArray("\"1,000\"") << qint64(0);
        // The JSON parser decodes the escape to an Arabic-Indic seven, which Unicode classes as a
        // digit, so only 0 to 9 may count here.
        QTest::newRow("non-ASCII digit") << QByteArray("\"\\u0667\"") << qint64(0);
        QTest::newRow("empty text") << QByteArray("\"\"") << qint64(0);
        QTest::newRow("text at maximum")
            << QByteArray("\"9223372036854775807\"") << Q_INT64_C(9223372036854775807);
        QTest::newRow("text beyond maximum") << QByteArray("\"9223372036854775808\"") << qint64(0);
        // The magnitude 2^63 does not fit a positive qint64, so collecting the digits first and
        // negating afterwards would overflow.
        QTest::newRow("text at minimum")
            << QByteArray("\"-9223372036854775808\"") << std::numeric_limits<qint64>::min();
        QTest::newRow("text beyond minimum") << QByteArray("\"-9223372036854775809\"") << qint64(0);
        QTest::newRow("very long text") << QByteArray("\"99999999999999999999999\"") << qint64(0);
        // Anything else
        QTest::newRow("null") << QByteArray("null") << qint64(0);
        QTest::newRow("object") << QByteArray("{\"a\":1}") << qint64(0);
        QTest::newRow("array") << QByteArray("[1]") << qint64(0);
    }

    void integer() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        QCOMPARE(rowWith(json).integer(u"v"), expected);
    }

    void integerOfMissingKey() { QCOMPARE(Row().integer(u"v"), 0); }

    void integerOfDoublesOutsideJson() {
        // Values a caller can put in that JSON text cannot carry.
        QJsonObject object;
        // NaN compares false with everything, so a check that only refuses values below or above
        // the limits would let it through.
        object.insert(u"nan", std::numeric_limits<double>::quiet_NaN());
        object.insert(u"inf", std::numeric_limits<double>::infinity());
        object.insert(u"minusInf", -std::numeric_limits<double>::infinity());
        // Exactly -2^63, which both double and qint64 can hold, so the lower limit itself must be
        // accepted.
        object.insert(u"min", -9223372036854775808.0);
        const Row row(object);
        QCOMPARE(row.integer(u"nan"), 0);
        QCOMPARE(row.integer(u"inf"), 0);
        QCOMPARE(row.integer(u"minusInf"), 0);
        QCOMPARE(row.integer(u"min"), std::numeric_limits<qint64>::min());
    }

    void string_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QByteArray("\"hello\"") << QStringLiteral("hello");
        // QString's == treats null and empty as equal, so the cases expecting QString() accept
        // either.
        QTest::newRow("empty text") << QByteArray("\"\"") << QString();
        QTest::newRow("spaces kept") << QByteArray("\"  \"") << QStringLiteral("  ");
        QTest::newRow("integer") << QByteArray("12") << QStringLiteral("12");
        QTest::newRow("large integer")
            << QByteArray("9223372036854775807") << QStringLiteral("9223372036854775807");
        QTest::newRow("fraction") << QByteArray("3.5") << QStringLiteral("3.5");
        QTest::newRow("negative") << QByteArray("-2") << QStringLiteral("-2");
        QTest::newRow("true") << QByteArray("true") << QStringLiteral("1");
        QTest::newRow("false") << QByteArray("false") << QStringLiteral("0");
        QTest::newRow("null") << QByteArray("null") << QString();
        QTest::newRow("object") << QByteArray("{}") << QString();
        QTest::newRow("array") << QByteArray("[\"a\"]") << QString();
    }

    void string() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(rowWith(json).string(u"v"), expected);
    }

    void rows_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QList<qint64>>("ids");
        // The order of the array is kept, and an empty object still counts as a row, with id 0.
        QTest::newRow("objects in order")
            << QByteArray("[{\"id\":2},{\"id\":1},{}]") << QList<qint64>{2, 1, 0};
        // One element that is not an object empties the whole list; the valid row before it is not
        // returned.
        QTest::newRow("mixed with a number") << QByteArray("[{\"id\":1},2]") << QList<qint64>{};
        QTest::newRow("mixed with null") << QByteArray("[{\"id\":1},null]") << QList<qint64>{};
        QTest::newRow("nested array") << QByteArray("[[{\"id\":1}]]") << QList<qint64>{};
        QTest::newRow("empty array") << QByteArray("[]") << QList<qint64>{};
        QTest::newRow("object") << QByteArray("{\"id\":1}") << QList<qint64>{};
        QTest::newRow("text") << QByteArray("\"[]\"") << QList<qint64>{};
    }

    void rows() {
        QFETCH(QByteArray, json);
        QFETCH(QList<qint64>, ids);
        QList<qint64> got;
        for (const Row& row : rowWith(json).rows(u"v"))
            got.append(row.id());
        QCOMPARE(got, ids);
    }

    void name_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display name first")
            << QByteArray(R"({"display_name":"Ann","title":"T","username":"ann"})")
            << QStringLiteral("Ann");
        QTest::newRow("empty display name skipped")
            << QByteArray(R"({"display_name":"","title":"Team"})") << QStringLiteral("Team");
        // Only an empty text is passed over. A single space is taken as the name, although
        // fileName() treats white space as no name.
        QTest::newRow("spaces count")
            << QByteArray(R"({"display_name":" ","title":"Team"})") << QStringLiteral(" ");
        QTest::newRow("numeric username") << QByteArray(R"({"username":5})") << QStringLiteral("5");
        QTest::newRow("label") << QByteArray(R"({"display_name":null,"label":"L"})")
                               << QStringLiteral("L");
        QTest::newRow("original name")
            << QByteArray(R"({"original_name":"a.pdf"})") << QStringLiteral("a.pdf");
        QTest::newRow("only id") << QByteArray(R"({"id":12})")
                                 << QStringLiteral("Conversation #12");
        QTest::newRow("text id") << QByteArray(R"({"id":"12"})")
                                 << QStringLiteral("Conversation #12");
        QTest::newRow("empty") << QByteArray("{}") << QStringLiteral("Conversation #0");
    }

    void name() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // Fixtures here are whole objects, so rowWith() does not fit. One that failed to parse
        // would read as "Conversation #0", which only the empty case expects.
        QCOMPARE(Row(QJsonDocument::fromJson(json).object()).name(), expected);
    }

    void fileName_data() {
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("its name") << QJsonObject{{u"id"_qs, 12}, {u"original_name"_qs, u"a.pdf"_qs}}
                                  << u"a.pdf"_qs;
        // The text is not empty: it holds a zero-width space and a word joiner, so testing for
        // emptiness alone would miss it.
        QTest::newRow("a name that shows nothing")
            << QJsonObject{{u"id"_qs, 12}, {u"original_name"_qs, u"\u200B\u2060"_qs}}
            << u"attachment"_qs;
        QTest::newRow("no name") << QJsonObject{{u"id"_qs, 12}} << u"attachment"_qs;
        QTest::newRow("white space only")
            << QJsonObject{{u"id"_qs, 12}, {u"original_name"_qs, u" \u2028 "_qs}}
            << u"attachment"_qs;
        // The slash stays in the result, so a caller cannot take it for a single path component.
        QTest::newRow("folder part kept for the bubble")
            << QJsonObject{{u"original_name"_qs, u"folder/a.pdf"_qs}} << u"folder/a.pdf"_qs;
    }

    // A file shows the name it is saved under when its own shows nothing.
    void fileName() {
        QFETCH(QJsonObject, file);
        QFETCH(QString, expected);
        QCOMPARE(Row(file).fileName(), expected);
    }

    void idOfText() { QCOMPARE(Row(QJsonObject{{u"id"_qs, u"42"_qs}}).id(), 42); }

    void errorsCarryTheirText() {
        const nerio::APIError empty(500, QString());
        QCOMPARE(empty.status(), 500);
        QCOMPARE(empty.description(), QString());
        QCOMPARE(QByteArray(empty.what()), QByteArray());

        const nerio::AppError app(QStringLiteral("Kein Schlüssel"));
        QCOMPARE(app.description(), QStringLiteral("Kein Schlüssel"));
        // The umlaut takes two bytes in UTF-8, so this fails if what() holds the text in Latin-1
        // or another encoding.
        QCOMPARE(QString::fromUtf8(app.what()), QStringLiteral("Kein Schlüssel"));
    }
};

QTEST_GUILESS_MAIN(TestRow)
#include "test_row.moc"
