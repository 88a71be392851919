// The cleaning of text that others chose before it is shown: what shows nothing is left out of
// names, and direction controls that a piece of text leaves open are taken out of play.

#include "services/row.h"
#include "services/visible_text.h"

#include <QJsonObject>
#include <QStringList>
#include <QTest>

using namespace nerio;

namespace {

// Direction controls written visibly, for readable tables: < > for LRE and RLE, { } for LRO
// and RLO, ! for PDF, ( ) [ for LRI, RLI and FSI, ] for PDI, ~ for the neutral character.
QString spelled(const QString& text) {
    // The marks stand for controls throughout the text, so a row cannot hold a literal bracket,
    // brace, exclamation mark or tilde.
    QString result = text;
    // No code in the table is itself a mark, so one replacement cannot feed the next and the order
    // of the pairs does not matter.
    static const QList<std::pair<QChar, QChar>> codes{
        {u'<', u'\u202A'}, {u'>', u'\u202B'},
        {u'{', u'\u202D'}, {u'}', u'\u202E'},
        {u'!', u'\u202C'}, {u'(', u'\u2066'},
        {u')', u'\u2067'}, {u'[', u'\u2068'},
        {u']', u'\u2069'}, {u'~', QChar(neutralCharacter)}};
    for (const auto& [mark, code] : codes)
        result.replace(mark, code);
    return result;
}

} // namespace

// Qt Test runs each slot ending in _data first and then calls the slot of the same name once per
// row, so the names in QFETCH must match the columns added there.
class TestVisibleText : public QObject {
    Q_OBJECT

private slots:
    void invisibleCharactersAreLeftOut_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("visible");
        QTest::newRow("plain") << u"Bob Smith"_qs << u"Bob Smith"_qs;
        QTest::newRow("zero-width space") << u"b\u200Bob"_qs << u"bob"_qs;
        QTest::newRow("word joiner and soft hyphen") << u"\u2060b\u00ADob"_qs << u"bob"_qs;
        QTest::newRow("joiner between letters") << u"bo\u200Db"_qs << u"bob"_qs;
        // Latin letters do not join, so the non-joiner has no effect here; the Persian row below
        // is the opposite case.
        QTest::newRow("non-joiner between Latin letters") << u"bo\u200Cb"_qs << u"bob"_qs;
        QTest::newRow("override and its end") << u"\u202Ebob\u202C"_qs << u"bob"_qs;
        QTest::newRow("isolates and marks") << u"\u2067b\u200Fo\u200Eb\u2069\u061C"_qs << u"bob"_qs;
        QTest::newRow("byte-order mark and Hangul filler") << u"\uFEFFbob\u3164"_qs << u"bob"_qs;
        QTest::newRow("variation selector after a letter") << u"b\uFE0Fob"_qs << u"bob"_qs;
        QTest::newRow("tag characters") << u"bob\U000E0062"_qs << u"bob"_qs;
        // QCOMPARE treats a null and an empty QString as equal, so these rows do not tell the two
        // apart.
        QTest::newRow("only invisible") << u"\u200B\u200D\u2060"_qs << QString();
        QTest::newRow("spaces stay") << u" bob "_qs << u" bob "_qs;
        QTest::newRow("emoji family keeps its joiners")
            << u"👨\u200D👩\u200D👧 Home"_qs << u"👨\u200D👩\u200D👧 Home"_qs;
        QTest::newRow("emoji presentation kept")
            << u"\u2764\uFE0F Ann"_qs << u"\u2764\uFE0F Ann"_qs;
        // The joiner follows the skin tone and not the person itself, and must still count as
        // standing inside an emoji sequence.
        QTest::newRow("skin tone sequence kept")
            << u"🧑🏽\u200D💻"_qs << u"🧑🏽\u200D💻"_qs;
        // The black flag U+1F3F4, five tag letters and the closing U+E007F form one flag. The rows
        // below change one part of this at a time, and the tags then go while the flag stays.
        QTest::newRow("Scotland flag keeps its tags")
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_qs
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"_qs;
        QTest::newRow("rainbow flag keeps the joiner after its selector")
            << u"\U0001F3F3\uFE0F\u200D\U0001F308"_qs << u"\U0001F3F3\uFE0F\u200D\U0001F308"_qs;
        QTest::newRow("tags after a symbol")
            << u"Bob\u2605\U000E0062\U000E006F\U000E0062"_qs << u"Bob\u2605"_qs;
        QTest::newRow("flag tags without their end")
            << u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074 x"_qs
            << u"\U0001F3F4 x"_qs;
        // The tags are well formed and closed, but the base is the white flag U+1F3F3, which takes
        // none.
        QTest::newRow("tags and their end after another flag")
            << u"\U0001F3F3\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"_qs
            << u"\U0001F3F3"_qs;
        // Eight tag letters instead of five: a closing tag alone does not make a run acceptable,
        // or any hidden text could ride on the flag.
        QTest::newRow("flag tags spelling more than a subdivision")
            << u"\U0001F3F4\U000E0068\U000E0069\U000E0064\U000E0064\U000E0065\U000E006E"
               u"\U000E0074\U000E0078\U000E007F"_qs
            << u"\U0001F3F4"_qs;
        // Same length as the Scotland row, but the tags are capitals.
        QTest::newRow("flag tags with a capital") << u"\U0001F3F4\U000E0047\U000E0042\U000E0053"
                                                     u"\U000E0043\U000E0054\U000E007F"_qs
                                                  << u"\U0001F3F4"_qs;
        // Of three joiners in a row one is kept, which is enough to join the two emoji.
        QTest::newRow("joiner chain between emoji") << u"👨\u200D\u200D\u200D💻"_qs << u"👨\u200D💻"_qs;
        QTest::newRow("joiner after a letter") << u"Bob\u200D★"_qs << u"Bob★"_qs;
        QTest::newRow("joiner before a letter") << u"★\u200Db"_qs << u"★b"_qs;
        QTest::newRow("joiner at the end") << u"Bob★\u200D"_qs << u"Bob★"_qs;
        // The blank Braille pattern is left out itself, so the joiner has nothing visible to join
        // and goes with it.
        QTest::newRow("joiner before a blank symbol") << u"Bob★\u200D\u2800"_qs << u"Bob★"_qs;
        // Only the first selector after a character counts; the later ones go, whichever kind they
        // are.
        QTest::newRow("selectors repeated") << u"\u2764\uFE0F\uFE0F\uFE0E"_qs << u"\u2764\uFE0F"_qs;
        QTest::newRow("blank Braille patterns") << u"\u2800\u2800\u2800"_qs << QString();
        // U+2801 has a dot and shows; U+2800 has none and goes even next to visible text.
        QTest::newRow("Braille dots stay") << u"\u2801\u2800b"_qs << u"\u2801b"_qs;
        QTest::newRow("only combining marks") << u"\u0301\u0301\u0301"_qs << QString();
        // With no base character the marks do not count as visible text, and the spaces do not
        // save the result: all of it becomes empty, unlike " bob ", which keeps its spaces.
        QTest::newRow("combining marks around spaces") << u" \u0301 \u0308\u20DD"_qs << QString();
        // The two letters around the non-joiner would join without it, so it changes what is seen.
        QTest::newRow("Persian non-joiner kept") << u"می\u200Cخواهم"_qs << u"می\u200Cخواهم"_qs;
        // The joiner makes the letter take its joined form before a space, where it would
        // otherwise stand isolated.
        QTest::newRow("Arabic joiner giving a letter its joined form")
            << u"ب\u200D ا"_qs << u"ب\u200D ا"_qs;
        QTest::newRow("Arabic joiner between letters that join anyway")
            << u"ب\u200Dب"_qs << u"بب"_qs;
        // Alef never joins to the letter after it, so there is no join for the non-joiner to
        // prevent.
        QTest::newRow("Arabic non-joiner after a letter that joins nothing after it")
            << u"دا\u200Cد"_qs << u"داد"_qs;
        // After a virama the first control chooses the form of the cluster; the second adds
        // nothing and goes.
        QTest::newRow("joiner chain after a virama") << u"र्\u200D\u200Cय"_qs << u"र्\u200Dय"_qs;
        // With no consonant following, there is no conjunct to prevent.
        QTest::newRow("non-joiner after a virama at the end") << u"क्\u200C"_qs << u"क्"_qs;
        QTest::newRow("joiner before a virama of another script") << u"b\u200D्"_qs << u"b्"_qs;
        // The selector must not move on to the heart once the zero-width space between them is
        // gone, so its neighbour in the original text decides.
        QTest::newRow("selector after a zero-width space")
            << u"\u2764\u200B\uFE0F"_qs << u"\u2764"_qs;
        QTest::newRow("text selector after a character with an emoji form")
            << u"\u2764\uFE0E"_qs << u"\u2764\uFE0E"_qs;
        // U+20E3 is a combining mark on a visible digit: it stays, and no selector is added.
        QTest::newRow("keycap without its selector") << u"1\u20E3"_qs << u"1\u20E3"_qs;
        QTest::newRow("selector after a star, which is no emoji")
            << u"Bob\u2605\uFE0F"_qs << u"Bob\u2605"_qs;
        // The thumb could take a selector, but here the skin tone stands directly before it.
        QTest::newRow("selector after a skin tone")
            << u"\U0001F44D\U0001F3FD\uFE0E"_qs << u"\U0001F44D\U0001F3FD"_qs;
        QTest::newRow("joiners repeated inside a sequence without its selector")
            << u"\U0001F3F3\u200D\u200D\U0001F308"_qs << u"\U0001F3F3\u200D\U0001F308"_qs;
        // The text selector stays and the joiner after it goes, so the two symbols remain
        // separate.
        QTest::newRow("text selector inside a sequence parts it")
            << u"\U0001F3F3\uFE0E\u200D\U0001F308"_qs << u"\U0001F3F3\uFE0E\U0001F308"_qs;
        QTest::newRow("joiners repeated inside a sequence")
            << u"\U0001F3F3\uFE0F\u200D\u200D\U0001F308"_qs
            << u"\U0001F3F3\uFE0F\u200D\U0001F308"_qs;
        // Being between two emoji is not enough: the joiner to the laptop forms a sequence and
        // stays, the one to the face does not and goes.
        QTest::newRow("sequence joined to an emoji it does not take")
            << u"\U0001F468\u200D\U0001F4BB\u200D\U0001F600"_qs
            << u"\U0001F468\u200D\U0001F4BB\U0001F600"_qs;
        QTest::newRow("Mongolian vowel separator before a space")
            << u"\u182C\u1820\u180E "_qs << u"\u182C\u1820 "_qs;
        // Both grapheme joiners go, and the marks keep the order in which they were typed.
        QTest::newRow("grapheme joiners repeated between marks")
            << u"\u05DC\u05B7\u034F\u034F\u05B4"_qs << u"\u05DC\u05B7\u05B4"_qs;
        // The accent stays a separate code point; composing it with the letter would fail the
        // comparison.
        QTest::newRow("combining accent kept") << u"e\u0301lise"_qs << u"e\u0301lise"_qs;
    }

    void invisibleCharactersAreLeftOut() {
        QFETCH(QString, text);
        QFETCH(QString, visible);
        QCOMPARE(visibleText(text), visible);
    }

    void namesReadAsTheyShow_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("name");
        QTest::newRow("look-alike display name")
            << QJsonObject{{u"display_name"_qs, u"\u2066b\u200Bo\u2060b\u2069"_qs}} << u"bob"_qs;
        // Whether a field is empty is judged after cleaning; otherwise the row would show a blank
        // name instead of its username.
        QTest::newRow("invisible display name falls to the username")
            << QJsonObject{{u"display_name"_qs, u"\u200B\u200E"_qs}, {u"username"_qs, u"bob2"_qs}}
            << u"bob2"_qs;
        QTest::newRow("invisible title of a conversation")
            << QJsonObject{{u"id"_qs, 9}, {u"title"_qs, u"\u2060"_qs}} << u"Conversation #9"_qs;
        // With the override in place this would display as "aexe.pdf"; without it the real ending
        // shows.
        QTest::newRow("file name")
            << QJsonObject{{u"original_name"_qs, u"a\u202Efdp.exe"_qs}} << u"afdp.exe"_qs;
    }

    void namesReadAsTheyShow() {
        QFETCH(QJsonObject, row);
        QFETCH(QString, name);
        QCOMPARE(Row(row).name(), name);
    }

    void sameNamesShowTheirUsernames_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("shown");
        const QString bob = u"\u2068bob\u2069"_qs;
        QTest::newRow("name of its own")
            << QJsonObject{{u"title"_qs, u"bob"_qs}, {u"username"_qs, u"bob1"_qs}} << false
            << u"bob"_qs;
        // Name and username are isolated separately, so the direction of one cannot reorder the
        // other.
        QTest::newRow("shared name")
            << QJsonObject{{u"title"_qs, u"bob"_qs}, {u"username"_qs, u"bob1"_qs}} << true
            << bob + u" \u2066@bob1\u2069"_qs;
        QTest::newRow("a peer's username")
            << QJsonObject{{u"title"_qs, u"bob"_qs}, {u"peer_username"_qs, u"bob2"_qs}} << true
            << bob + u" \u2066@bob2\u2069"_qs;
        // Repeating the same word would tell nobody apart, so the name stays bare, without
        // isolates.
        QTest::newRow("username that is the name itself")
            << QJsonObject{{u"title"_qs, u"bob"_qs}, {u"username"_qs, u"bob"_qs}} << true
            << u"bob"_qs;
        // The username cleans to nothing, so the peer's username takes its place.
        QTest::newRow("username of invisible characters")
            << QJsonObject{{u"title"_qs, u"bob"_qs},
                           {u"username"_qs, u"\u200B\U000E0062"_qs},
                           {u"peer_username"_qs, u"bob3"_qs}}
            << true << bob + u" \u2066@bob3\u2069"_qs;
        // An isolate end kept from the username would close the isolate around it early and let
        // the rest spill out.
        QTest::newRow("username hiding tags and an isolate's end")
            << QJsonObject{{u"title"_qs, u"bob"_qs},
                           {u"username"_qs, u"bob\U000E0062\u2069\u202E4"_qs}}
            << true << bob + u" \u2066@bob4\u2069"_qs;
    }

    void sameNamesShowTheirUsernames() {
        QFETCH(QJsonObject, row);
        QFETCH(bool, shared);
        QFETCH(QString, shown);
        const QString name = Row(row).name();
        // Listing the name twice makes it shared, once makes it unique. The list holds the name as
        // Row gives it, already cleaned.
        const LookAlikeNames names =
            shared ? LookAlikeNames({name, name}) : LookAlikeNames(QStringList{name});
        QCOMPARE(distinguishedName(Row(row), names), shown);
    }

    void strayDirectionControlsAreNeutralized_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no controls") << u"report.pdf"_qs << false << u"report.pdf"_qs;
        // A stray control is replaced in place by one neutral character, not removed, so the other
        // characters keep their positions.
        QTest::newRow("override left open")
            << u"report}fdp.exe"_qs << false << u"report~fdp.exe"_qs;
        QTest::newRow("override closed") << u"a}bc!d"_qs << false << u"a}bc!d"_qs;
        QTest::newRow("end without a start") << u"ab!c]"_qs << false << u"ab~c~"_qs;
        QTest::newRow("embedding closed, then one left open")
            << u"<a!>b"_qs << false << u"<a!~b"_qs;
        QTest::newRow("isolate closed") << u"[abc]"_qs << false << u"[abc]"_qs;
        QTest::newRow("isolate left open") << u"x)abc"_qs << false << u"x~abc"_qs;
        // The isolate's end also ends the override opened inside it, so the override needs no end
        // of its own.
        QTest::newRow("isolate end closes the override inside")
            << u"({ab]"_qs << false << u"({ab]"_qs;
        // The innermost open control is an isolate, which "!" cannot close. Both it and the
        // isolate, still open at the end, are replaced.
        QTest::newRow("embedding end cannot close an isolate") << u"(ab!"_qs << false << u"~ab~"_qs;
        QTest::newRow("nested, all closed") << u"(<a>b!!]"_qs << false << u"(<a>b!!]"_qs;
        // An end belongs to the innermost open embedding, so the outer one is left open.
        QTest::newRow("one end closes the inner of two embeddings")
            << u"<a>b!c"_qs << false << u"~a>b!c"_qs;
        QTest::newRow("closed too often") << u"{a!!"_qs << false << u"{a!~"_qs;
        // The first "!" is stray inside the isolate; "]" closes the isolate, and the last "!" can
        // then close the outer embedding.
        QTest::newRow("embedding end inside an isolate, isolate end after it")
            << u"<(a!]!"_qs << false << u"<(a~]!"_qs;
        // The first "]" closes "(" along with both embeddings in it, the second closes "[", and
        // "!" finds nothing open.
        QTest::newRow("isolate end closes everything up to its isolate")
            << u"[(<<a]b]!"_qs << false << u"[(<<a]b]~"_qs;
        // Isolate ends do not close embeddings, so all ten controls are stray.
        QTest::newRow("many embeddings, then isolate ends")
            << u"<<<<<]]]]]"_qs << false << u"~~~~~~~~~~"_qs;
        // With `all` set even matched pairs are replaced, and so is the mark U+200F, which has no
        // end to match.
        QTest::newRow("all controls, balanced or not")
            << u"[a}b!]\u200Fc"_qs << true << u"~a~b~~~c"_qs;
    }

    void strayDirectionControlsAreNeutralized() {
        QFETCH(QString, text);
        QFETCH(bool, all);
        QFETCH(QString, shown);
        // The expected text is spelled too, which turns its "~" into the neutral character.
        QCOMPARE(withStrayDirectionControlsNeutralized(spelled(text), all), spelled(shown));
    }

    void isolatedTextKeepsItsDirection() {
        QCOMPARE(directionIsolated(u"אבג"), u"\u2068אבג\u2069"_qs);
        // Empty text still gets its pair of isolate characters.
        QCOMPARE(directionIsolated(u""), u"\u2068\u2069"_qs);
    }
};

QTEST_GUILESS_MAIN(TestVisibleText)
#include "test_visible_text.moc"
