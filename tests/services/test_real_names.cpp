// Names as people write them in their scripts: the cleaning of what shows nothing leaves every
// one of them as it is, and still reads look-alikes as the same name, so that the lists and
// sheets tell them apart by their usernames.

#include "services/row.h"
#include "services/safe_file_name.h"
#include "services/visible_text.h"

#include <QJsonObject>
#include <QTest>

using namespace nerio;

class TestRealNames : public QObject {
    Q_OBJECT

private slots:
    void namesStayAsWritten_data() {
        QTest::addColumn<QString>("name");
        // A joiner or non-joiner that the script needs around a virama.
        QTest::newRow("Sinhala, joiner after the virama") << u"ශ්\u200Dරී ලංකා"_qs;
        QTest::newRow("Malayalam, chillu at the end") << u"അവന്\u200D"_qs;
        QTest::newRow("Devanagari, eyelash ra") << u"र्\u200Dय"_qs;
        QTest::newRow("Bengali, joiner before the virama") << u"র\u200D্য"_qs;
        QTest::newRow("Kannada, joiner after the virama at the end") << u"ಕ್\u200D"_qs;
        QTest::newRow("Devanagari, non-joiner after the virama") << u"क्\u200Cष"_qs;
        // Selectors that choose the emoji form of a character that has one.
        QTest::newRow("keycaps") << u"1\uFE0F\u20E3 #\uFE0F\u20E3 *\uFE0F\u20E3 Team"_qs;
        QTest::newRow("punctuation and arrows as emoji")
            << u"\u203C\uFE0F \u2139\uFE0F \u2194\uFE0F \u3030\uFE0F"_qs;
        QTest::newRow("head shaking sideways") << u"Ann \U0001F642\u200D\u2194\uFE0F"_qs;
        QTest::newRow("walking right, with a skin tone")
            << u"\U0001F6B6\U0001F3FD\u200D\u27A1\uFE0F"_qs;
        // Selectors that a script uses.
        QTest::newRow("ideographic variation selector") << u"葛\U000E0100飾"_qs;
        QTest::newRow("Mongolian variation selectors and vowel separator")
            << u"\u182D\u180B\u1820 \u1828\u180C\u1820 \u1832\u180D\u1822 \u1822\u180F\u1828 "
               u"\u182C\u1820\u1837\u180E\u1820"_qs;
        QTest::newRow("Hebrew, grapheme joiner between vowel marks")
            << u"\u05D9\u05B0\u05E8\u05D5\u05BC\u05E9\u05C1\u05B8\u05DC\u05B7\u034F\u05B4\u05DD"_qs;
        // Emoji sequences that exist.
        QTest::newRow("family") << u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_qs;
        QTest::newRow("skin tones")
            << u"\U0001F44D\U0001F3FD \U0001F9D1\U0001F3FD\u200D\U0001F4BB"_qs;
        QTest::newRow("couple with skin tones")
            << u"\U0001F9D1\U0001F3FB\u200D\u2764\uFE0F\u200D\U0001F9D1\U0001F3FC"_qs;
        QTest::newRow("heart on fire") << u"\u2764\uFE0F\u200D\U0001F525"_qs;
        QTest::newRow("rainbow flag") << u"\U0001F3F3\uFE0F\u200D\U0001F308"_qs;
        QTest::newRow("transgender flag") << u"\U0001F3F3\uFE0F\u200D\u26A7\uFE0F"_qs;
        QTest::newRow("pirate flag") << u"\U0001F3F4\u200D\u2620\uFE0F"_qs;
        QTest::newRow("regional flag") << u"\U0001F1FA\U0001F1FF Toshkent"_qs;
        QTest::newRow("England and Scotland")
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F "
               u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_qs;
        // Joining scripts and others.
        QTest::newRow("Persian, non-joiner inside a word") << u"می\u200Cخواهم"_qs;
        QTest::newRow("Arabic with tatweel") << u"محـــمد"_qs;
        QTest::newRow("Hangul") << u"김민준"_qs;
        QTest::newRow("CJK") << u"王秀英"_qs;
    }

    void namesStayAsWritten() {
        QFETCH(QString, name);
        QCOMPARE(visibleText(name), name);
        QCOMPARE(safeFileName(name), name);
        QCOMPARE(Row(QJsonObject{{u"display_name"_qs, name}}).name(), name);
    }

    void lookAlikesReadAsOne_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lookAlike");
        QTest::newRow("selector after a star, which has no emoji form")
            << u"Bob\u2605"_qs << u"Bob\u2605\uFE0F"_qs;
        QTest::newRow("selector after an emoji, which has no text form")
            << u"Ann\U0001F600"_qs << u"Ann\U0001F600\uFE0F"_qs;
        QTest::newRow("non-joiner at the end of a word") << u"علی"_qs << u"علی\u200C"_qs;
        QTest::newRow("joiner between two letters that join anyway")
            << u"علی"_qs << u"عل\u200Dی"_qs;
        QTest::newRow("joiner between emoji that make no sequence")
            << u"Ann\U0001F600\U0001F600"_qs << u"Ann\U0001F600\u200D\U0001F600"_qs;
        QTest::newRow("joiner between a man and a woman")
            << u"\U0001F468\U0001F469"_qs << u"\U0001F468\u200D\U0001F469"_qs;
        QTest::newRow("tags spelling no subdivision")
            << u"Sam\U0001F3F4"_qs << u"Sam\U0001F3F4\U000E0061\U000E0062\U000E0063\U000E007F"_qs;
        QTest::newRow("keycap selector without the keycap") << u"Bob1"_qs << u"Bob1\uFE0F"_qs;
        QTest::newRow("ideographic variation selector after a letter")
            << u"Li"_qs << u"Li\U000E0100"_qs;
        QTest::newRow("grapheme joiner between letters") << u"Bob"_qs << u"B\u034Fob"_qs;
        QTest::newRow("joiner chain after a virama")
            << u"र्\u200Dय"_qs << u"र्\u200D\u200D\u200Dय"_qs;
    }

    void lookAlikesReadAsOne() {
        QFETCH(QString, name);
        QFETCH(QString, lookAlike);
        QCOMPARE(visibleText(name), name);
        QCOMPARE(visibleText(lookAlike), name);
        QCOMPARE(safeFileName(lookAlike), safeFileName(name));

        // The lists and sheets add each one's username.
        const Row first(QJsonObject{{u"display_name"_qs, name}, {u"username"_qs, u"first"_qs}});
        const Row second(
            QJsonObject{{u"display_name"_qs, lookAlike}, {u"username"_qs, u"second"_qs}});
        const QSet<QString> shared = sharedNames({first, second});
        QCOMPARE(shared, QSet<QString>{name});
        QCOMPARE(distinguishedName(first, shared),
                 directionIsolated(name) + u" \u2066@first\u2069");
        QCOMPARE(distinguishedName(second, shared),
                 directionIsolated(name) + u" \u2066@second\u2069");
    }
};

QTEST_GUILESS_MAIN(TestRealNames)
#include "test_real_names.moc"
