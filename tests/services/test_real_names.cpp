// Names as people write them in their scripts, and names that only imitate others. The
// cleaning of what shows nothing leaves every real name as it is; whether two names read
// alike is Unicode's confusable judgement, so that the lists and sheets tell look-alikes
// apart by their usernames and leave distinct names alone.

#include "services/confusable_names.h"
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
        // The same sequences as people often write them, with their emoji selectors left out.
        QTest::newRow("rainbow flag, minimally qualified") << u"\U0001F3F3\u200D\U0001F308"_qs;
        QTest::newRow("health worker, minimally qualified") << u"\U0001F468\u200D\u2695"_qs;
        QTest::newRow("heart on fire, minimally qualified") << u"\u2764\u200D\U0001F525"_qs;
        QTest::newRow("pirate flag, minimally qualified") << u"\U0001F3F4\u200D\u2620"_qs;
        QTest::newRow("face in clouds, minimally qualified") << u"\U0001F636\u200D\U0001F32B"_qs;
        QTest::newRow("polar bear, minimally qualified") << u"\U0001F43B\u200D\u2744"_qs;
        QTest::newRow("couple with heart, minimally qualified")
            << u"\U0001F469\u200D\u2764\u200D\U0001F468"_qs;
        QTest::newRow("walking right, minimally qualified") << u"Ann \U0001F6B6\u200D\u27A1"_qs;
        // The text form of characters shown as emoji by default.
        QTest::newRow("text style of emoji-default characters")
            << u"\u231A\uFE0E \u2615\uFE0E \u26A1\uFE0E \u2648\uFE0E \u26BD\uFE0E "
               u"\U0001F004\uFE0E"_qs;
        QTest::newRow("text style of a text-default character") << u"\u00A9\uFE0E Bob"_qs;
        QTest::newRow("pirate flag") << u"\U0001F3F4\u200D\u2620\uFE0F"_qs;
        QTest::newRow("regional flag") << u"\U0001F1FA\U0001F1FF Toshkent"_qs;
        QTest::newRow("England and Scotland")
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F "
               u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_qs;
        // Joining scripts and others.
        QTest::newRow("Persian, non-joiner inside a word") << u"می\u200Cخواهم"_qs;
        QTest::newRow("Arabic with tatweel") << u"محـــمد"_qs;
        QTest::newRow("Arabic") << u"محمد عبد الله"_qs;
        QTest::newRow("Hindi with a non-joiner and a joiner after the virama")
            << u"लक्\u200Cष्मी र्\u200Dया"_qs;
        QTest::newRow("Tamil, joiner after the pulli") << u"லக்\u200Dஷ்மி"_qs;
        QTest::newRow("Japanese") << u"山田 太郎"_qs;
        QTest::newRow("Hangul") << u"김민준"_qs;
        QTest::newRow("CJK") << u"王秀英"_qs;
    }

    void namesStayAsWritten() {
        QFETCH(QString, name);
        QCOMPARE(visibleText(name), name);
        QCOMPARE(safeFileName(name), name);
        QCOMPARE(Row(QJsonObject{{u"display_name"_qs, name}}).name(), name);
    }

    // Pairs of names beside a third: those that read alike both show their usernames, each
    // with its name as written; distinct names show alone.
    void lookAlikesShowTheirUsernames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("alike");
        QTest::newRow("Cyrillic capital A") << u"Alice"_qs << u"\u0410lice"_qs << true;
        QTest::newRow("Cyrillic small a, twice") << u"paypal"_qs << u"p\u0430yp\u0430l"_qs << true;
        QTest::newRow("decomposed accent") << u"Jos\u00E9"_qs << u"Jose\u0301"_qs << true;
        QTest::newRow("text selector after a text-default symbol")
            << u"\u00A9 Bob"_qs << u"\u00A9\uFE0E Bob"_qs << true;
        QTest::newRow("emoji selector after an emoji with no text form")
            << u"Ann\U0001F600"_qs << u"Ann\U0001F600\uFE0F"_qs << true;
        QTest::newRow("ideographic variation selector with no registered variant")
            << u"\u738B\u79C0\u82F1"_qs << u"\u738B\U000E0101\u79C0\u82F1"_qs << true;
        QTest::newRow("Mongolian variation selector")
            << u"\u182D\u1820"_qs << u"\u182D\u180B\u1820"_qs << true;
        QTest::newRow("joiner after a Tamil pulli")
            << u"\u0BB2\u0B95\u0BCD\u0BB7\u0BCD\u0BAE\u0BBF"_qs
            << u"\u0BB2\u0B95\u0BCD\u200D\u0BB7\u0BCD\u0BAE\u0BBF"_qs << true;
        QTest::newRow("non-joiner at the end of a word") << u"علی"_qs << u"علی\u200C"_qs << true;
        QTest::newRow("joiner between emoji that make no sequence")
            << u"\U0001F468\U0001F469"_qs << u"\U0001F468\u200D\U0001F469"_qs << true;
        QTest::newRow("zero-width space and direction controls")
            << u"bob"_qs << u"\u202Eb\u200Bo\u202Cb"_qs << true;
        // Letters that only look close read alike too: usernames shown where none were needed
        // cost less than a look-alike taken for someone else.
        QTest::newRow("r and n beside m") << u"modern"_qs << u"rnodern"_qs << true;

        QTest::newRow("case") << u"Bob"_qs << u"bob"_qs << false;
        QTest::newRow("accent") << u"Jos\u00E9"_qs << u"Jose"_qs << false;
        QTest::newRow("diaeresis") << u"Zo\u00EB"_qs << u"Zoe"_qs << false;
        QTest::newRow("one letter more") << u"Anna"_qs << u"Ann"_qs << false;
        QTest::newRow("Cyrillic and Latin spelling")
            << u"\u0418\u0432\u0430\u043D"_qs << u"Ivan"_qs << false;
        QTest::newRow("Arabic") << u"محمد"_qs << u"محمود"_qs << false;
        QTest::newRow("Hindi") << u"राम"_qs << u"राज"_qs << false;
        QTest::newRow("CJK") << u"王秀英"_qs << u"王秀瑛"_qs << false;
        QTest::newRow("Hangul") << u"김민준"_qs << u"김민순"_qs << false;
        QTest::newRow("emoji") << u"Ann \u2764\uFE0F"_qs << u"Ann \U0001F49B"_qs << false;
    }

    void lookAlikesShowTheirUsernames() {
        QFETCH(QString, name);
        QFETCH(QString, other);
        QFETCH(bool, alike);
        QCOMPARE(readAlike(name, other), alike);

        const auto person = [](const QString& displayName, const QString& username) {
            return Row(QJsonObject{{u"display_name"_qs, displayName}, {u"username"_qs, username}});
        };
        const Row first = person(name, u"first"_qs);
        const Row second = person(other, u"second"_qs);
        const Row third = person(u"Zed"_qs, u"zed"_qs);
        const LookAlikeNames shared = sharedNames({first, third, second});
        const auto shown = [alike](const Row& row, const QString& username) {
            return alike ? directionIsolated(row.name()) + u" \u2066@" + username + u'\u2069'
                         : row.name();
        };
        QCOMPARE(distinguishedName(first, shared), shown(first, u"first"_qs));
        QCOMPARE(distinguishedName(second, shared), shown(second, u"second"_qs));
        QCOMPARE(distinguishedName(third, shared), u"Zed"_qs);

        // A name alone in its own list (a conversation's members) is told apart where it reads
        // alike a name shared in the other (the conversation list), as history search joins them.
        const LookAlikeNames joined =
            sharedNames({first, third}) + sharedNames({second, person(other, u"again"_qs)});
        QCOMPARE(distinguishedName(first, joined), shown(first, u"first"_qs));
        QCOMPARE(distinguishedName(third, joined), u"Zed"_qs);
    }
};

QTEST_GUILESS_MAIN(TestRealNames)
#include "test_real_names.moc"
