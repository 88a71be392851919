// What message rows read and how they are laid out, without a server: voice notes and
// pictures among attachments, the pieces of a message text with its links and mentions, the
// location payloads and their tile numbers, the text Copy takes, and where the parts of a row
// sit for clicks.

#include "controls/screen_fit.h"
#include "controls/typography.h"
#include "conversation/attachment_views.h"
#include "conversation/chat_view.h"
#include "conversation/message_content.h"
#include "conversation/message_menu.h"
#include "conversation/message_row_layout.h"
#include "conversation/message_text.h"
#include "services/build_config.h"

#include <unicode/uchar.h>

#include <QImage>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <functional>
#include <numeric>
#include <limits>

using namespace nerio;

namespace {

// Builds an attachment as the JSON row a server would give. A null name or type leaves its key out
// of the object, which is not the same as an empty string under that key; tests pass QString() to
// stand for a field that is absent.
Row file(const QString& name, const QString& originalName, const QString& type) {
    QJsonObject value{{u"id"_qs, 7}, {u"display_name"_qs, name}};
    if (!originalName.isNull())
        value.insert(u"original_name"_qs, originalName);
    if (!type.isNull())
        value.insert(u"mime_type"_qs, type);
    return Row(value);
}

// The fixed date matters to rowSidesAndParts, which expects the row to show 14:03 from it. The
// sender is 2 unless a test asks for another.
ChatMessage message(const QString& text, qint64 sender = 2) {
    ChatMessage result;
    result.id = 10;
    result.sender = sender;
    result.text = text;
    result.date = u"2024-05-01 14:03:22"_qs;
    return result;
}

// The kinds of a text's pieces in order: "." plain, "L" link, "M" mention.
QString kinds(const QList<TextPiece>& pieces) {
    QString result;
    for (const TextPiece& piece : pieces)
        result += piece.kind == TextPiece::Kind::Plain  ? u'.'
                  : piece.kind == TextPiece::Kind::Link ? u'L'
                                                        : u'M';
    return result;
}

// Comparisons with this value come out false, so a range check that looks for numbers outside the
// limits would let it through. The tile tests use it for that reason.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Qt Test stores the values of a data table by their meta type, so the two optional types must be
// declared before addColumn and QFETCH can carry them. The macro specialises a Qt template and
// therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<LocationReading>)
Q_DECLARE_METATYPE(std::optional<LocationCard::TileNumbers>)

class TestMessageRows : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the private slots through the meta-object. A slot whose name ends in _data
    // fills the table for the slot of the same name, which then runs once for each row; renaming
    // one without the other breaks the pair.
    void attachmentKinds_data();
    void attachmentKinds();
    void textPieces_data();
    void textPieces();
    void linkDestinations_data();
    void linkDestinations();
    void everySeparatorAndInvisibleCharacterEndsLinksAndMentions();
    void wrappedLinkStandsOnEachOfItsLines();
    void locationPayloads_data();
    void locationPayloads();
    void shownAndCopyableText_data();
    void shownAndCopyableText();
    void mapLinkIsHttps();
    void tileNumbers_data();
    void tileNumbers();
    void zoomSheetFitsTheScreen_data();
    void zoomSheetFitsTheScreen();
    void rowSidesAndParts();
    void popoverBesideTheBubble_data();
    void popoverBesideTheBubble();
    void textWrapsAtSpaces();
    void longTextsAreShortenedButCopiedWhole_data();
    void longTextsAreShortenedButCopiedWhole();
    void linksAndMentionsAreBounded();
    void directionControlsStayInTheirPiece_data();
    void directionControlsStayInTheirPiece();
    void linksReadInOrderAmongRightToLeftWords_data();
    void linksReadInOrderAmongRightToLeftWords();
};

void TestMessageRows::attachmentKinds_data() {
    QTest::addColumn<Row>("file");
    QTest::addColumn<bool>("voice");
    QTest::addColumn<bool>("image");
    // A null string: file() leaves out the key for it.
    const QString none;
    // The two questions are answered independently. A file called song.jpg of type audio/mpeg is a
    // voice file by its type and a picture by its name, so a caller that wants one answer has to
    // ask about voice first.
    QTest::newRow("audio type wins over a picture name")
        << file(u"song.jpg"_qs, none, u"audio/mpeg"_qs) << true << true;
    QTest::newRow("voice note name")
        << file(u"x"_qs, u"nrvoice-note.m4a"_qs, none) << true << false;
    QTest::newRow("voice in capitals") << file(u"NRVOICE.m4a"_qs, none, none) << true << false;
    QTest::newRow("picture in capitals") << file(u"a"_qs, u"photo.JPG"_qs, none) << false << true;
    // The picture extension counts wherever it stands in the name, not just at the end:
    // notes.jpg.pdf is taken as an image.
    QTest::newRow("extension inside the name")
        << file(u"a"_qs, u"notes.jpg.pdf"_qs, none) << false << true;
    QTest::newRow("image type") << file(u"scan"_qs, none, u"image/png"_qs) << false << true;
    QTest::newRow("document") << file(u"report.pdf"_qs, u"report.pdf"_qs, u"application/pdf"_qs)
                              << false << false;
}

void TestMessageRows::attachmentKinds() {
    QFETCH(Row, file);
    QFETCH(bool, voice);
    QFETCH(bool, image);
    QCOMPARE(ChatView::voiceFile(file), voice);
    QCOMPARE(ChatView::imageFile(file), image);
}

// Each row gives one text at two levels: the pieces cut at spaces, and the runs those pieces are
// split into once links and mentions are found. The kinds string has one character for each run,
// and names has one entry for each M in it.
void TestMessageRows::textPieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("runs"); // the parts' texts
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QStringList>("names"); // what each mention looks up
    using List = QStringList;
    QTest::newRow("two words") << u"hello world"_qs << List{u"hello"_qs, u"world"_qs}
                               << List{u"hello"_qs, u"world"_qs} << u".."_qs << List{};
    // Two spaces in a row leave an empty piece between them. In "a  b" the pieces start at 0, 2
    // and 3, the middle one with no characters, so joining the pieces with single spaces gives the
    // text back.
    QTest::newRow("a run of spaces") << u"a  b"_qs << List{u"a"_qs, u""_qs, u"b"_qs}
                                     << List{u"a"_qs, u""_qs, u"b"_qs} << u"..."_qs << List{};
    QTest::newRow("empty") << QString() << List{QString()} << List{QString()} << u"."_qs
                           << List{};
    // A line break does not cut a piece, and a link is looked for at the start of a piece. Here
    // the piece starts with "see", so the address after the break stays plain.
    QTest::newRow("link after a line break")
        << u"see\nhttps://example.org/x"_qs << List{u"see\nhttps://example.org/x"_qs}
        << List{u"see\nhttps://example.org/x"_qs} << u"."_qs << List{};
    // Only the break stands before the address in this piece. It is split off as a plain run of
    // its own and the link begins after it.
    QTest::newRow("link piece begins with a line break")
        << u"see \nhttps://example.org/x"_qs << List{u"see"_qs, u"\nhttps://example.org/x"_qs}
        << List{u"see"_qs, u"\n"_qs, u"https://example.org/x"_qs} << u"..L"_qs << List{};
    // The break ends the link, and what follows it in the same piece stays plain, even though it
    // begins with an at sign. Only one L is expected, and no name is looked up.
    QTest::newRow("link up to a line break")
        << u"https://example.org/x\n@evil.example"_qs
        << List{u"https://example.org/x\n@evil.example"_qs}
        << List{u"https://example.org/x"_qs, u"\n@evil.example"_qs} << u"L."_qs << List{};
    // The scheme is matched in small letters, and a host without a scheme is not guessed to be a
    // link.
    QTest::newRow("capital scheme and bare host")
        << u"HTTP://example.org example.org"_qs << List{u"HTTP://example.org"_qs, u"example.org"_qs}
        << List{u"HTTP://example.org"_qs, u"example.org"_qs} << u".."_qs << List{};
    QTest::newRow("mention with a comma")
        << u"@alice, hi"_qs << List{u"@alice,"_qs, u"hi"_qs}
        << List{u"@alice"_qs, u","_qs, u"hi"_qs} << u"M.."_qs << List{u"alice"_qs};
    QTest::newRow("at sign alone") << u"@"_qs << List{u"@"_qs} << List{u"@"_qs} << u"."_qs
                                   << List{};
    QTest::newRow("double at") << u"@@alice"_qs << List{u"@@alice"_qs} << List{u"@@alice"_qs}
                               << u"."_qs << List{};
    // The at sign has to open the piece, so an address with a name before it mentions nobody.
    QTest::newRow("e-mail address")
        << u"name@example.org"_qs << List{u"name@example.org"_qs} << List{u"name@example.org"_qs}
        << u"."_qs << List{};
    // A dot within a name belongs to it, while in the next row the dot that ends the sentence is
    // left outside. What decides is whether a letter or digit follows.
    QTest::newRow("dotted username") << u"@john.doe"_qs << List{u"@john.doe"_qs}
                                     << List{u"@john.doe"_qs} << u"M"_qs << List{u"john.doe"_qs};
    QTest::newRow("sentence end") << u"ask @alice."_qs << List{u"ask"_qs, u"@alice."_qs}
                                  << List{u"ask"_qs, u"@alice"_qs, u"."_qs} << u".M."_qs
                                  << List{u"alice"_qs};
    // Dashes and underscores follow the same rule as dots: those between letters stay, those at
    // the end are given back as plain text. The name looked up is a_b-c, without the two dashes.
    QTest::newRow("dashes and underscores")
        << u"@a_b-c--"_qs << List{u"@a_b-c--"_qs} << List{u"@a_b-c"_qs, u"--"_qs} << u"M."_qs
        << List{u"a_b-c"_qs};
    QTest::newRow("underscore at the end")
        << u"@bob_"_qs << List{u"@bob_"_qs} << List{u"@bob"_qs, u"_"_qs} << u"M."_qs
        << List{u"bob"_qs};
    // What no account can be called is plain text.
    QTest::newRow("name too short") << u"@al"_qs << List{u"@al"_qs} << List{u"@al"_qs} << u"."_qs
                                    << List{};
    // Fifty characters after the sign are the most a name may have. One more makes the whole piece
    // plain; it is not cut down to the first fifty, which could be somebody else's name. At the
    // short end, "al" is refused while "bob" and "ali" pass.
    const QString longest = u"@"_qs + QString(50, u'a');
    QTest::newRow("longest name") << longest << List{longest} << List{longest} << u"M"_qs
                                  << List{longest.mid(1)};
    QTest::newRow("name too long") << longest + u'b' << List{longest + u'b'}
                                   << List{longest + u'b'} << u"."_qs << List{};
    QTest::newRow("name after a dot") << u"@.alice"_qs << List{u"@.alice"_qs}
                                      << List{u"@.alice"_qs} << u"."_qs << List{};
    QTest::newRow("Cyrillic") << u"@Иван_2"_qs << List{u"@Иван_2"_qs} << List{u"@Иван_2"_qs}
                              << u"."_qs << List{};
    // U+0441 looks like a Latin c but is a Cyrillic letter. The name ends in front of it, so the
    // run marked as a mention shows exactly the three letters that are looked up.
    QTest::newRow("Latin, then Cyrillic")
        << u"@ali\u0441e"_qs << List{u"@ali\u0441e"_qs} << List{u"@ali"_qs, u"\u0441e"_qs} << u"M."_qs
        << List{u"ali"_qs};
    QTest::newRow("Arabic") << u"@علي!"_qs << List{u"@علي!"_qs} << List{u"@علي!"_qs} << u"."_qs
                            << List{};
    // A mark on the last letter makes it another letter: the name ends before it.
    QTest::newRow("accent on the last letter")
        << u"@alice\u0301"_qs << List{u"@alice\u0301"_qs} << List{u"@alic"_qs, u"e\u0301"_qs}
        << u"M."_qs << List{u"alic"_qs};
    // Unlike an accent, a variation selector leaves the letter before it what it was. The name
    // keeps its final e, and the selector becomes a plain run after it.
    QTest::newRow("variation selector after the name")
        << u"@alice\uFE0F"_qs << List{u"@alice\uFE0F"_qs} << List{u"@alice"_qs, u"\uFE0F"_qs}
        << u"M."_qs << List{u"alice"_qs};
}

void TestMessageRows::textPieces() {
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, runs);
    QFETCH(QString, kinds);
    QFETCH(QStringList, names);
    QCOMPARE(MessageText::pieces(text), pieces);
    const QList<TextPiece> parts = MessageText::parts(text);
    // The fetched column of the same name hides the helper here, hence the global scope operator.
    QCOMPARE(::kinds(parts), kinds);
    QStringList texts;
    QStringList looked;
    // The end of the run just checked. For "a  b" it goes 1, 2, 4: the empty run starts at 2 = 1 +
    // 1 over the first space, and "b" starts at 3 = 2 + 1 over the second.
    qsizetype next = 0;
    for (const TextPiece& part : parts) {
        // The runs cover the text in order, a space between two pieces.
        QVERIFY(part.start == next || (part.start == next + 1 && text.at(next) == u' '));
        QCOMPARE(text.mid(part.start, part.text.size()), part.text);
        next = part.start + part.text.size();
        texts.append(part.text);
        if (part.kind == TextPiece::Kind::Mention) {
            // The lookup name leaves out the at sign that the shown run keeps.
            looked.append(part.username);
            QCOMPARE(part.text, u'@' + part.username);
        }
        if (part.kind == TextPiece::Kind::Link)
            QCOMPARE(part.destination, MessageText::linkDestination(part.text));
    }
    // Without this check a text whose last characters were dropped would still pass the loop
    // above.
    QCOMPARE(next, text.size());
    QCOMPARE(texts, runs);
    QCOMPARE(looked, names);
}

void TestMessageRows::linkDestinations_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QUrl>("destination");
    // Where a token gives no usable address, the link leads to the application's own web address
    // instead, so a caller gets a URL in these cases as well.
    const QUrl fallback(QString::fromUtf8(build::webAddress));
    QTest::newRow("https") << u"https://example.org/a?b=1"_qs
                           << QUrl(u"https://example.org/a?b=1"_qs);
    QTest::newRow("http") << u"http://example.org"_qs << QUrl(u"http://example.org"_qs);
    QTest::newRow("no host") << u"https://"_qs << fallback;
    QTest::newRow("not an address") << u"http://exa mple.org"_qs << fallback;
    QTest::newRow("broken host") << u"http://[::1"_qs << fallback;
    // A token with an invisible character in it is refused as a whole, not cleaned and then
    // opened. The parts of a message end a link before such a character; this table hands the
    // token over directly and so tests the second barrier by itself.
    QTest::newRow("hidden override") << u"https://example.org/\u202Emoc.knab"_qs << fallback;
    QTest::newRow("zero-width space") << u"https://exam\u200Bple.org"_qs << fallback;
    // In a URL, what stands before an at sign is user information. If the separator were let
    // through, the host would be the name after the sign and not the one that is read first.
    QTest::newRow("line separator")
        << u"https://good.example\u2028@evil.example/"_qs << fallback;
}

void TestMessageRows::linkDestinations() {
    QFETCH(QString, token);
    QFETCH(QUrl, destination);
    QCOMPARE(MessageText::linkDestination(token), destination);
    QVERIFY(MessageText::fallbackLink().scheme() == u"https");
}

void TestMessageRows::everySeparatorAndInvisibleCharacterEndsLinksAndMentions() {
    // All that Unicode calls white space, format or default ignorable, and the controls.
    int characters = 0;
    // The sweep covers the whole code space, surrogates included; these have a category of their
    // own and drop out at the conditions below.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto type = UCharCategory(u_charType(UChar32(c)));
        if (!u_isUWhiteSpace(UChar32(c)) &&
            !u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
            type != U_FORMAT_CHAR && type != U_CONTROL_CHAR)
            continue;
        if (c == U' ') // where pieces are cut anyway
            continue;
        ++characters;
        // A character above U+FFFF needs two UTF-16 units, which fromUcs4 supplies. The string
        // copies them before the temporary they lie in is gone.
        const QString character = QStringView(QChar::fromUcs4(c)).toString();
        const QList<TextPiece> link =
            MessageText::parts(u"https://good.example"_qs + character + u"@evil.example/"_qs);
        const QList<TextPiece> mention = MessageText::parts(u"@ali"_qs + character + u"ce"_qs);
        // Names the character in a failure message, in at least four hexadecimal digits: 0x200B
        // gives U+200b.
        const QString at = u"U+%1"_qs.arg(uint(c), 4, 16, QChar(u'0'));
        // Three things hold at once: the link's text stops before the character, its destination
        // does too, and the number of plain runs is one less than the number of runs. The last of
        // these shows that nothing after the character became a second link or a mention.
        QVERIFY2(link.at(0).text == u"https://good.example" &&
                     link.at(0).destination == QUrl(u"https://good.example"_qs) &&
                     ::kinds(link).count(u'.') == link.size() - 1,
                 qPrintable(at));
        QVERIFY2(mention.at(0).text == u"@ali" && mention.at(0).username == u"ali" &&
                     ::kinds(mention).count(u'.') == mention.size() - 1,
                 qPrintable(at));
    }
    // Guards against a sweep that skips nearly everything and passes without testing. The range
    // U+E0000 to U+E0FFF is default ignorable throughout and brings 4096 characters by itself.
    QVERIFY(characters > 4000);
}

void TestMessageRows::wrappedLinkStandsOnEachOfItsLines() {
    const QFont font = styleFont(TextStyle::Body);
    // 21 characters of address and 80 digits and letters, 101 in all, without a space. At a width
    // of 200 the line breaks have to fall inside the link.
    const QString link = u"https://good.example/"_qs + u"0123456789abcdefghij"_qs.repeated(4);
    const QString text = u"Read "_qs + link + u" now"_qs;
    const TextBlock block(MessageText::parts(text), text, font, 200);
    QCOMPARE(block.pieces().size(), 1);
    QCOMPARE(block.pieces().at(0).text, link);
    const QList<QRectF> lines = block.pieceRects(0);
    QVERIFY2(lines.size() >= 3, qPrintable(QString::number(lines.size())));
    // One rectangle on each line, together as wide as the link, each answering for it; beside
    // them on their lines, nothing does.
    qreal width = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRectF& line = lines.at(i);
        // Half a pixel of overlap is allowed, since line heights need not be whole numbers.
        if (i > 0)
            QVERIFY(line.top() >= lines.at(i - 1).bottom() - 0.5);
        width += line.width();
        QCOMPARE(block.pieceAt(line.center()), 0);
        QCOMPARE(block.pieceAt(QPointF(line.left() + 1, line.center().y())), 0);
        QCOMPARE(block.pieceAt(QPointF(line.right() - 1, line.center().y())), 0);
        // Four pixels past the end of the link's part of a line there is either free space or, on
        // the last line, the words after it. Neither may open the link.
        QCOMPARE(block.pieceAt(QPointF(line.right() + 4, line.center().y())), -1);
    }
    // The first rectangle must lie where the link begins in the text, at position 5 after "Read ".
    QCOMPARE(block.cursorAt(lines.front().topLeft() + QPointF(1, 1)), text.indexOf(link));
    QVERIFY2(std::abs(width - QFontMetricsF(font).horizontalAdvance(link)) < 2,
             qPrintable(QString::number(width)));
    // The single rectangle of a piece is the union of its line rectangles. The sum can start from
    // an empty QRectF because uniting a null rectangle with another gives the other.
    QCOMPARE(block.pieceRect(0),
             std::accumulate(lines.cbegin(), lines.cend(), QRectF(), std::bit_or<QRectF>()));
}

void TestMessageRows::locationPayloads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<LocationReading>>("reading");
    using Reading = std::optional<LocationReading>;
    // A coordinate may come as a JSON number or as a string that holds one, and both forms can be
    // mixed in one payload.
    QTest::newRow("text and number") << uR"(nrloc1:{"lat":"41.3","lon":69,"text":"Lunch"})"_qs
                                     << Reading(LocationReading{41.3, 69, u"Lunch"_qs});
    QTest::newRow("numbers, no note") << uR"(nrloc1:{"lat":-33.5,"lon":151.25})"_qs
                                      << Reading(LocationReading{-33.5, 151.25, QString()});
    // A note of the wrong type is dropped without costing the place: the reading still has its
    // coordinates and an empty note.
    QTest::newRow("note not a text")
        << uR"(nrloc1:{"lat":1,"lon":2,"text":5})"_qs << Reading(LocationReading{1, 2, QString()});
    // Booleans count as numbers here, true as 1 and false as 0.
    QTest::newRow("true and false")
        << uR"(nrloc1:{"lat":true,"lon":false})"_qs << Reading(LocationReading{1, 0, QString()});
    // The limits themselves belong to the map, 90 for latitude and 180 for longitude, either sign.
    // The rows with 90.5 and 180.01 lie just outside and give no reading.
    QTest::newRow("edges of the map")
        << uR"(nrloc1:{"lat":90,"lon":-180})"_qs << Reading(LocationReading{90, -180, QString()});
    // A string has to be a number from its first character to its last. Neither a space before it
    // nor a letter after it is skipped.
    QTest::newRow("leading space") << uR"(nrloc1:{"lat":" 41.3","lon":69})"_qs << Reading();
    QTest::newRow("letter after digits") << uR"(nrloc1:{"lat":"41.3a","lon":69})"_qs << Reading();
    // "nan" and "-inf" are spellings that number parsers commonly accept, so being parsed is not
    // enough: the value must also be finite.
    QTest::newRow("not a number") << uR"(nrloc1:{"lat":"nan","lon":69})"_qs << Reading();
    QTest::newRow("infinite") << uR"(nrloc1:{"lat":1,"lon":"-inf"})"_qs << Reading();
    QTest::newRow("latitude beyond the pole") << uR"(nrloc1:{"lat":90.5,"lon":0})"_qs << Reading();
    QTest::newRow("longitude beyond the date line")
        << uR"(nrloc1:{"lat":0,"lon":180.01})"_qs << Reading();
    QTest::newRow("missing longitude") << uR"(nrloc1:{"lat":1})"_qs << Reading();
    QTest::newRow("array") << u"nrloc1:[1,2]"_qs << Reading();
    QTest::newRow("no marker") << uR"({"lat":1,"lon":2})"_qs << Reading();
}

void TestMessageRows::locationPayloads() {
    QFETCH(QString, text);
    QFETCH(std::optional<LocationReading>, reading);
    QCOMPARE(ChatView::locationMessage(text), reading);
}

// What a row shows and what Copy takes are separate answers. They agree for ordinary text and
// differ where the text is a payload or a notice instead of something a person wrote.
void TestMessageRows::shownAndCopyableText_data() {
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("copyable");
    QTest::newRow("text") << message(u"hi there"_qs) << u"hi there"_qs << u"hi there"_qs;
    // The word is hidden just when it is the whole text. With a space in front of it, as in the
    // next row, it is shown and copied like other text.
    QTest::newRow("bare Attachment") << message(u"Attachment"_qs) << QString() << QString();
    QTest::newRow("Attachment after a space")
        << message(u" Attachment"_qs) << u" Attachment"_qs << u" Attachment"_qs;
    QTest::newRow("location") << message(uR"(nrloc1:{"lat":1,"lon":2,"text":"x"})"_qs) << QString()
                              << QString();
    QTest::newRow("unreadable location")
        << message(uR"(nrloc1:{"lat":"a","lon":2})"_qs) << QString() << QString();
    // The latitude rules out a place, so no card can stand for this message. Its note is shown in
    // place of the card, but Copy still takes nothing.
    QTest::newRow("impossible place shows its note")
        << message(uR"(nrloc1:{"lat":"nan","lon":2,"text":"Here"})"_qs) << u"Here"_qs << QString();
    // This payload is shown as it stands, yet is not offered for copying.
    QTest::newRow("media payload")
        << message(uR"(nrmedia1:{"text":"x"})"_qs) << uR"(nrmedia1:{"text":"x"})"_qs << QString();
    // The locked flag decides, not the wording: the notice is shown, and there is no text of the
    // sender's to copy.
    ChatMessage locked = message(u"This message cannot be decrypted on this device."_qs);
    locked.locked = true;
    QTest::newRow("locked") << locked << locked.text << QString();
}

void TestMessageRows::shownAndCopyableText() {
    QFETCH(ChatMessage, message);
    QFETCH(QString, shown);
    QFETCH(QString, copyable);
    QCOMPARE(shownText(message), shown);
    QCOMPARE(ChatView::copyableText(message), copyable);
}

void TestMessageRows::mapLinkIsHttps() {
    // A whole number keeps one decimal, so 69 is written 69.0.
    QCOMPARE(mapLink(41.3, 69).toString(), u"https://maps.apple.com/?ll=41.3,69.0"_qs);
    // Very small values go out with an exponent of at least two digits, 1e-07. Both forms are
    // compared as text, so a change of number formatting shows up here.
    QCOMPARE(mapLink(-0.5, 1e-7).query(), u"ll=-0.5,1e-07"_qs);
}

// The expected numbers are for zoom 15, where the map is 2^15 = 32768 tiles wide. The column is
// (longitude + 180) / 360 × 32768: for 69.2797 that is 22689.99, cut to 22689, and for 0 it is
// 16384, the middle.
void TestMessageRows::tileNumbers_data() {
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<std::optional<LocationCard::TileNumbers>>("tile");
    using Tile = std::optional<LocationCard::TileNumbers>;
    QTest::newRow("Tashkent") << 41.3111 << 69.2797 << Tile({22689, 12247});
    QTest::newRow("origin") << 0.0 << 0.0 << Tile({16384, 16384});
    // Longitude 180 gives 32768, one past the last column of the map. The number is neither
    // wrapped round to 0 nor refused.
    QTest::newRow("date line") << 0.0 << 180.0 << Tile({32768, 16384});
    // The column comes to -0.91 here, and cutting off the fraction gives 0. Rounding down would
    // give -1.
    QTest::newRow("west of the map truncates toward zero") << 0.0 << -180.01 << Tile({0, 16384});
    // The square web map ends near 85.05 degrees. Rows further north come out negative and are
    // still returned as tiles.
    QTest::newRow("north of the map") << 86.0 << 0.0 << Tile({16384, -1111});
    QTest::newRow("north pole") << 90.0 << 0.0 << Tile({16384, -181923});
    QTest::newRow("beyond the pole") << 91.0 << 0.0 << Tile();
    // The poles are not alike: 90 degrees still gives a finite row in the line for the north pole,
    // while -90 gives no tile.
    QTest::newRow("south pole") << -90.0 << 0.0 << Tile();
    QTest::newRow("not a number") << notANumber << 0.0 << Tile();
    QTest::newRow("infinite longitude") << 0.0 << std::numeric_limits<double>::infinity() << Tile();
    // The column would be about 9 × 10^301. Converting that to an integer is undefined in C++, so
    // the size has to be checked before the conversion.
    QTest::newRow("beyond 64 bits") << 0.0 << 1e300 << Tile();
}

// The 800 × 600 photo gets a sheet of 848 × 648, which is 24 added on each of the four sides. The
// 300 × 400 one would need just 348 × 448 and gets the larger least size instead.
void TestMessageRows::zoomSheetFitsTheScreen_data() {
    QTest::addColumn<QSize>("photo");
    QTest::addColumn<QRect>("screenArea");
    QTest::addColumn<QSize>("sheet");    // invalid: as large as the screen lets it be, framed
    QTest::addColumn<QSizeF>("picture"); // invalid: the photo scaled to fit the sheet
    // A photo smaller than the screen opens at its own size, with the margin around it.
    QTest::newRow("800 x 600 on a 900-pixel screen")
        << QSize(800, 600) << QRect(0, 30, 1440, 870) << QSize(848, 648) << QSizeF(800, 600);
    // A small photo is not enlarged; the sheet keeps its least size around it.
    QTest::newRow("300 x 400 stays its size")
        << QSize(300, 400) << QRect(0, 0, 1920, 1050) << QSize(688, 528) << QSizeF(300, 400);
    // A large photo shrinks to the screen, frame and all, with its aspect kept.
    QTest::newRow("3000 x 2000 on a laptop")
        << QSize(3000, 2000) << QRect(0, 0, 1280, 720) << QSize() << QSizeF();
    // No more than 720 high, this picture is no more than 240 wide. The height is what binds, so
    // the sheet has to touch the screen in that direction only.
    QTest::newRow("portrait 1000 x 3000 on a laptop")
        << QSize(1000, 3000) << QRect(0, 0, 1280, 720) << QSize() << QSizeF();
    QTest::newRow("1600 x 1200 on 1280 x 800")
        << QSize(1600, 1200) << QRect(0, 0, 1280, 800) << QSize() << QSizeF();
    // The lowest of these laptop-like screens. Its shape is wider than the photo's 4 to 3, so here
    // too the height runs out first.
    QTest::newRow("1600 x 1200 on 1024 x 600")
        << QSize(1600, 1200) << QRect(0, 0, 1024, 600) << QSize() << QSizeF();
    // A screen below the least size: the sheet takes the screen, the photo fits inside.
    QTest::newRow("800 x 600 on a 640 x 400 screen")
        << QSize(800, 600) << QRect(0, 0, 640, 400) << QSize() << QSizeF();
}

void TestMessageRows::zoomSheetFitsTheScreen() {
    QFETCH(QSize, photo);
    QFETCH(QRect, screenArea);
    QFETCH(QSize, sheet);
    QFETCH(QSizeF, picture);
    QImage image(photo, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The screen area is handed in, which makes the expected sizes independent of the screen the
    // test runs on.
    PhotoZoomSheet zoom(image, nullptr, screenArea);
    // Frame and all on the screen: the desktop's frame once known, else the one expected.
    const QMargins frame = windowFrame(zoom).margins;
    // With an empty frame the checks below would measure the contents alone and pass for a sheet
    // whose title bar is off the screen.
    QVERIFY(!frame.isNull());
    // Adds the left and right margins to the width, the top and bottom ones to the height.
    const QSize framed = zoom.size().grownBy(frame);
    QVERIFY2(framed.width() <= screenArea.width() && framed.height() <= screenArea.height(),
             qPrintable(u"%1 x %2"_qs.arg(framed.width()).arg(framed.height())));
    // An exact size is expected where the photo is small enough. Otherwise the sheet with its
    // frame has to fill the screen in at least one direction, or it would be smaller than it could
    // be.
    if (sheet.isValid())
        QCOMPARE(zoom.size(), sheet);
    else
        QVERIFY(framed.width() == screenArea.width() || framed.height() == screenArea.height());
    // Still resizable, and never wider or taller than the screen allows.
    QVERIFY(zoom.minimumSize().grownBy(frame).width() <= screenArea.width());
    // A minimum size above the screen's would push the window's edge off it on a small screen,
    // such as the one of 640 × 400.
    QVERIFY(zoom.minimumSize().grownBy(frame).height() <= screenArea.height());
    // A maximum equal to the minimum would fix the window's size, so it has to be strictly greater
    // in both directions.
    QVERIFY(zoom.maximumSize().width() > zoom.minimumWidth());
    QVERIFY(zoom.maximumSize().height() > zoom.minimumHeight());
    // Taken before the sheet is resized further down; it describes the sheet as it opens.
    const QRectF shown = zoom.pictureRect();
    if (picture.isValid()) {
        QVERIFY2(std::abs(shown.width() - picture.width()) < 1 &&
                     std::abs(shown.height() - picture.height()) < 1,
                 qPrintable(u"%1 x %2"_qs.arg(shown.width()).arg(shown.height())));
    } else {
        // Scaled to fit, its aspect kept, touching the margin on one side.
        QVERIFY(std::abs(shown.width() / shown.height() - qreal(photo.width()) / photo.height()) <
                0.01);
        // What is left for the picture once the margin is taken off on both sides. One direction
        // has to use it up to within a pixel, the other may leave some free.
        const QSizeF room = QSizeF(zoom.size()) - QSizeF(2, 2) * PhotoZoomSheet::margin;
        QVERIFY(std::abs(shown.width() - room.width()) < 1 ||
                std::abs(shown.height() - room.height()) < 1);
    }
    QVERIFY(QRectF(zoom.rect()).contains(shown));

    // Made larger by hand, the picture still never grows above its own size.
    zoom.resize(zoom.size() + QSize(2000, 2000));
    // QWidget::resize keeps to the maximum size, so the call above asks for the largest sheet
    // allowed. The half pixel leaves room for rounding.
    QVERIFY(zoom.pictureRect().width() <= photo.width() + 0.5);
    QVERIFY(zoom.pictureRect().height() <= photo.height() + 0.5);
}

void TestMessageRows::tileNumbers() {
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(std::optional<LocationCard::TileNumbers>, tile);
    QCOMPARE(LocationCard::tile(latitude, longitude, 15), tile);
    // The second function takes no zoom and must agree with the first at zoom 15.
    const QList<TileKey> keys = LocationCard::tiles(latitude, longitude);
    // Without a tile number there must be nothing to fetch either, and reading tile below would be
    // undefined.
    if (!tile) {
        QVERIFY(keys.isEmpty());
        return;
    }
    // A block of two by two that starts at the tile found, the upper row first. For the origin the
    // columns are 16384 and 16385, and so are the rows. The order is part of the comparison.
    QCOMPARE(keys, (QList<TileKey>{{15, tile->x, tile->y},
                                   {15, tile->x + 1, tile->y},
                                   {15, tile->x, tile->y + 1},
                                   {15, tile->x + 1, tile->y + 1}}));
}

// Checks that partRect and hitAt are each other's counterpart: the centre of each part's rectangle
// must hit that same part. The loop covers own and others' messages in both layout directions,
// since both decide the side.
void TestMessageRows::rowSidesAndParts() {
    const QFont font = styleFont(TextStyle::Body);
    ChatMessage chat = message(u"read https://example.org/page and ask @cleo now"_qs);
    // The picture, document, picture order is deliberate to the checks: parts are numbered by
    // their place among the attachments, so the second picture is photo 2, not 1, and the document
    // is file 1.
    chat.attachments = {file(u"a.png"_qs, u"a.png"_qs, QString()),
                        file(u"b.pdf"_qs, u"b.pdf"_qs, QString()),
                        file(u"c.jpg"_qs, u"c.jpg"_qs, QString())};
    using Part = MessageRowLayout::Part;
    for (const bool own : {false, true}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            const MessageRowLayout row =
                MessageRowLayout::forMessage(chat, 600, font, {own, false, direction});
            const QString at = QStringLiteral("own %1, direction %2").arg(own).arg(direction);
            // Own bubbles on the trailing side, others' on the leading side, 80 kept free.
            const bool onRight = own == (direction == Qt::LeftToRight);
            // Own messages in a left-to-right layout and others' in a right-to-left one are on the
            // right; the other two combinations are on the left. The bubble has to touch that edge
            // of the 600 wide row exactly.
            QVERIFY2(onRight ? row.bubble().right() == 600 : row.bubble().left() == 0,
                     qPrintable(at));
            QVERIFY2(row.bubble().width() <= 600 - 80, qPrintable(at));
            QCOMPARE(row.photos().size(), 2);
            // Each part answers its own clicks; the rest of the bubble opens the menu, the free
            // side beside it nothing.
            for (const auto& [part, index] : QList<std::pair<Part, int>>{{Part::Piece, 0},
                                                                         {Part::Piece, 1},
                                                                         {Part::Photo, 0},
                                                                         {Part::File, 1},
                                                                         {Part::Photo, 2},
                                                                         {Part::SaveImage, 0}}) {
                const QRectF rect = row.partRect(part, index);
                // An empty rectangle still has a centre, so it is ruled out before that point is
                // tried.
                QVERIFY2(!rect.isEmpty(), qPrintable(at));
                QVERIFY2(row.hitAt(rect.center()) == (MessageRowLayout::Hit{part, index}),
                         qPrintable(at + QStringLiteral(", part %1 %2").arg(int(part)).arg(index)));
            }
            // The rectangle of the link, the first piece that answers clicks. Twelve pixels beside
            // it lies ordinary text or padding, which belongs to the bubble and not to the link.
            const QRectF firstWord = row.partRect(Part::Piece, 0);
            QCOMPARE(row.hitAt(QPointF(direction == Qt::LeftToRight ? firstWord.left() - 12
                                                                    : firstWord.right() + 12,
                                       firstWord.center().y())),
                     MessageRowLayout::Hit{Part::Row});
            // At least 80 pixels stay free on the far side, so 10 or 590 is sure to be outside the
            // bubble.
            const qreal freeX = onRight ? 10 : 590;
            QCOMPARE(row.hitAt(QPointF(freeX, 10)), MessageRowLayout::Hit{});
            // One pixel beyond the bubble's inner edge already hits nothing, and four pixels
            // inside its outer edge, in the next check, hits the row.
            QCOMPARE(row.hitAt(QPointF(onRight ? row.bubble().left() - 1 : row.bubble().right() + 1,
                                       row.bubble().center().y())),
                     MessageRowLayout::Hit{});
            QCOMPARE(row.hitAt(QPointF(onRight ? row.bubble().right() - 4 : row.bubble().left() + 4,
                                       row.bubble().center().y())),
                     MessageRowLayout::Hit{Part::Row});
            QCOMPARE(row.partRect(Part::Row), row.bubble());
            // A point below the row belongs to no part, whatever its horizontal position.
            QCOMPARE(row.hitAt(QPointF(10, row.height() + 1)), MessageRowLayout::Hit{});
            QCOMPARE(row.text()->pieces().at(0).destination, QUrl(u"https://example.org/page"_qs));
            QCOMPARE(row.text()->pieces().at(1).username, u"cleo"_qs);
            // Hours and minutes of the stored date, without the seconds.
            QCOMPARE(row.timeText(), u"14:03"_qs);
        }
    }

    // A right-to-left text keeps its links' click targets.
    const MessageRowLayout arabic = MessageRowLayout::forMessage(
        message(u"اقرأ https://example.org/x ثم اسأل @ali الآن"_qs), 600, font);
    // The text is as wide as its words need and does not stretch across the row, although
    // right-to-left text starts from the right.
    QVERIFY(arabic.text()->size().width() < 400);
    for (const int piece : {0, 1}) {
        const QRectF rect = arabic.partRect(Part::Piece, piece);
        QVERIFY(!rect.isEmpty());
        QCOMPARE(arabic.hitAt(rect.center()), (MessageRowLayout::Hit{Part::Piece, piece}));
    }
    QCOMPARE(arabic.text()->pieces().at(1).username, u"ali"_qs);
    // The mention reads "@ali" whole, its sign at its left.
    const QRectF mention = arabic.partRect(Part::Piece, 1).translated(-arabic.textOrigin());
    // The mention's rectangle above was moved from the row's coordinates into the text's own by
    // taking off textOrigin; cursorAt expects the latter.
    const int at = int(arabic.text()->text().indexOf(u"@ali"_qs));
    QCOMPARE(arabic.text()->cursorAt(QPointF(mention.left() + 1, mention.center().y())), at);
    // Four characters on, after the sign and the three letters. Had the sign been drawn on the
    // right of the name, the two edges would give other positions.
    QCOMPARE(arabic.text()->cursorAt(QPointF(mention.right() - 1, mention.center().y())), at + 4);

    // A location: the card answers; a locked message carries its badge.
    const MessageRowLayout place = MessageRowLayout::forMessage(
        message(uR"(nrloc1:{"lat":41.3,"lon":69,"text":"Lunch"})"_qs), 600, font);
    QVERIFY(place.location());
    QVERIFY(place.note());
    // With a readable place there is no text block at all, and the pointer is null. The note is
    // held apart from it.
    QVERIFY(!place.text());
    QCOMPARE(place.hitAt(place.partRect(Part::LocationCard).center()),
             MessageRowLayout::Hit{Part::LocationCard});
    QCOMPARE(place.partRect(Part::LocationCard).size(), QSizeF(LocationCard::size));
    ChatMessage locked = message(u"This message cannot be decrypted on this device."_qs);
    locked.locked = true;
    QVERIFY(MessageRowLayout::forMessage(locked, 600, font).locked());
}

void TestMessageRows::textWrapsAtSpaces() {
    const QFont font = styleFont(TextStyle::Body);
    const QFontMetricsF metrics(font);
    QStringList links;
    // The numbers run from 0 to 1073, so the links differ in length and the line breaks do not
    // fall at the same spot on each line.
    for (int i = 0; i < 30; ++i)
        links.append(QStringLiteral("https://example.org/%1").arg(i * 37));
    const MessageRowLayout row = MessageRowLayout::forMessage(message(links.join(u' ')), 420, font);
    // More than four lines are needed, or there would be too few breaks to test.
    QVERIFY(row.text()->size().height() > 4 * metrics.lineSpacing());
    QVERIFY(row.bubble().width() <= 420 - 80);
    // Lines break between the words: each link stands whole on one line.
    for (int i = 0; i < links.size(); ++i) {
        // The words are links without exception, so piece i is links.at(i). This relies on the
        // limit on active pieces being at least 30.
        const QRectF rect = row.text()->pieceRect(i);
        // A link broken over two lines would have a rectangle that spans both, and its width would
        // no longer be that of the link set on one line.
        QVERIFY2(std::abs(rect.width() - metrics.horizontalAdvance(links.at(i))) < 1,
                 qPrintable(links.at(i) + QStringLiteral(" %1 %2")
                                              .arg(rect.width())
                                              .arg(metrics.horizontalAdvance(links.at(i)))));
    }
}

void TestMessageRows::longTextsAreShortenedButCopiedWhole_data() {
    QTest::addColumn<QString>("text");
    // Counted in UTF-16 units: 65536 repeats of the twelve characters in the words row, 262144 of
    // the three in the next.
    const qsizetype longest = 786'432;
    QTest::newRow("no place to break") << QString(longest, u'x');
    QTest::newRow("words") << u"lorem ipsum "_qs.repeated(longest / 12);
    QTest::newRow("mentions") << u"@a "_qs.repeated(longest / 3);
    // Each emoji takes two UTF-16 units, so half as many fill the length. A cut at an odd position
    // would fall inside one of them.
    QTest::newRow("emoji, never cut in two") << u"😀"_qs.repeated(longest / 2);
}

void TestMessageRows::longTextsAreShortenedButCopiedWhole() {
    QFETCH(QString, text);
    const QFont font = styleFont(TextStyle::Body);
    const MessageRowLayout row = MessageRowLayout::forMessage(message(text), 600, font);
    const TextBlock* block = row.text();
    QVERIFY(block);
    // It lays out what the first characters need, and no more.
    const QString shown = TextBlock::shownPart(text);
    QVERIFY(shown.size() <= TextBlock::shownLength);
    // The shown part may be one unit short of the limit, which happens when the limit falls
    // between the two halves of a surrogate pair and the first half is left off.
    QVERIFY(shown.size() >= TextBlock::shownLength - 1);
    QVERIFY(!shown.back().isHighSurrogate());
    // The same beginning with one unit beyond the shown part. Equal heights mean that the hidden
    // rest adds nothing to the layout, however long it is.
    const MessageRowLayout shorter =
        MessageRowLayout::forMessage(message(text.left(shown.size() + 1)), 600, font);
    QCOMPARE(row.height(), shorter.height());
    const MessageRowLayout::Estimate estimate(600, font);
    // The estimate has to be cut off in the same way, or a long message would reserve far more
    // room than its row takes.
    QCOMPARE(estimate.height(message(text)), estimate.height(message(shorter.text()->text())));
    // All of it can still be copied: a selection to the end takes the rest along.
    QCOMPARE(block->text(), text);
    // The bottom right corner gives the last cursor position of what is shown, which lies far
    // before the end of the whole text.
    const int end = block->cursorAt(QPointF(block->size().width(), block->size().height()));
    QCOMPARE(block->slice(0, end), text);
    // The ends of a selection may come in either order, as when it is drawn backwards. Reaching
    // the shown end brings the hidden rest along here too.
    QCOMPARE(block->slice(end, 2), text.mid(2));
    // A selection that stops earlier gets its own characters and nothing of the rest.
    QCOMPARE(block->slice(0, 5), text.left(5));
}

void TestMessageRows::linksAndMentionsAreBounded() {
    const QFont font = styleFont(TextStyle::Body);
    using Part = MessageRowLayout::Part;
    QStringList words;
    // Odd words are mentions and even ones plain, so there are one and a half times as many
    // mentions as can be active.
    for (int i = 0; i < 3 * TextBlock::activePieces; ++i)
        words.append(i % 2 ? QStringLiteral("@user%1").arg(i) : QStringLiteral("and"));
    const MessageRowLayout row = MessageRowLayout::forMessage(message(words.join(u' ')), 600, font);
    QCOMPARE(row.text()->pieces().size(), TextBlock::activePieces);
    // The last mention answering clicks, and the next one, shown as plain text.
    const TextPiece last = row.text()->pieces().back();
    // Mention number k, counted from 0, is word 2k + 1. The last active one has k = activePieces -
    // 1 and so the number 2 × activePieces - 1.
    QCOMPARE(last.username, QStringLiteral("user%1").arg(2 * TextBlock::activePieces - 1));
    const QRectF lastRect = row.partRect(Part::Piece, int(TextBlock::activePieces - 1));
    QCOMPARE(row.hitAt(lastRect.center()), (MessageRowLayout::Hit{Part::Piece,
                                                                  int(TextBlock::activePieces - 1)}));
    // Asking for a piece past the limit gives an empty rectangle and does not fail.
    QVERIFY(row.partRect(Part::Piece, int(TextBlock::activePieces)).isEmpty());

    // A link cut off by the end of what is shown leads nowhere.
    const QString cut = QString(TextBlock::shownLength - 10, u'x') + u" https://example.org/"_qs +
                        QString(40, u'p');
    const MessageRowLayout shortened = MessageRowLayout::forMessage(message(cut), 600, font);
    QVERIFY(shortened.text()->pieces().isEmpty());
    // So does a mention whose name goes on past it, though what is shown is a name.
    const QString name = QString(TextBlock::shownLength - 8, u'x') + u" @alice.bobby"_qs;
    // Seven characters are left after the filler and the space. "@alice." would read as a mention
    // of alice, while the whole text names alice.bobby, so the end of the shown part cannot be
    // trusted to end the name.
    QCOMPARE(TextBlock::shownPart(name).right(7), u"@alice."_qs);
    QVERIFY(MessageRowLayout::forMessage(message(name), 600, font).text()->pieces().isEmpty());
}

void TestMessageRows::directionControlsStayInTheirPiece_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inOrder"); // every character shows where it is read
    // U+202E makes the text after it run from right to left: taken literally, this would show as
    // "reportexe.pdf". Left open, it must not change the order.
    QTest::newRow("override left open") << u"report\u202Efdp.exe"_qs << true;
    // The isolate is opened in the first piece and never closed. If it reached into the following
    // pieces, the three numbers would appear in reverse order.
    QTest::newRow("right-to-left isolate left open") << u"pages\u2067 1 2 3"_qs << true;
    QTest::newRow("link with a closed override")
        << u"https://example.org/\u202Emoc.knab\u202C"_qs << true;
    // An override that is closed within its own plain piece keeps its effect, so "dcba" shows as
    // "abcd" and the positions run backwards there. This row also proves that the walk below can
    // notice reordering.
    QTest::newRow("override closed in its piece") << u"ab\u202Edcba\u202C xy"_qs << false;
}

void TestMessageRows::directionControlsStayInTheirPiece() {
    QFETCH(QString, text);
    QFETCH(bool, inOrder);
    const TextBlock block(MessageText::parts(text), text, styleFont(TextStyle::Body), 600);
    // Walking along the line from left to right meets the text positions in reading order
    // unless something reorders them.
    const qreal middle = block.size().height() / 2;
    int previous = 0;
    bool ordered = true;
    // Steps of one pixel are finer than the characters, so each change of position is seen. The
    // text has to fit on one line of 600, since the walk stays at one height.
    for (qreal x = 0; x <= block.size().width(); x += 1) {
        const int cursor = block.cursorAt(QPointF(x, middle));
        // Equal positions are allowed, as several pixels belong to one character; a step back is
        // what marks text out of order.
        ordered = ordered && cursor >= previous;
        previous = cursor;
    }
    QCOMPARE(ordered, inOrder);
    // A link ends at the first direction control: it opens what it shows.
    for (const TextPiece& piece : block.pieces())
        QCOMPARE(piece.destination, QUrl(piece.text));
}

void TestMessageRows::linksReadInOrderAmongRightToLeftWords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");
    // A slash has no direction of its own. Between an address and a right-to-left word it would
    // take the direction of the paragraph and jump to the address's left side.
    QTest::newRow("address ending in a slash") << u"اقرأ https://example.org/ ثم"_qs
                                               << u"https://example.org/"_qs;
}

void TestMessageRows::linksReadInOrderAmongRightToLeftWords() {
    QFETCH(QString, text);
    QFETCH(QString, link);
    const QFont font = styleFont(TextStyle::Body);
    const TextBlock block(MessageText::parts(text), text, font, 600);
    QCOMPARE(block.pieces().size(), 1);
    QCOMPARE(block.pieces().at(0).destination, QUrl(link));
    // The link stands as one block of its own width, its first character at its left.
    const QRectF rect = block.pieceRect(0);
    // If the slash had moved away, or a neighbouring word stood between, the rectangle around the
    // link would be wider than the link itself.
    QVERIFY2(std::abs(rect.width() - QFontMetricsF(font).horizontalAdvance(link)) < 1,
             qPrintable(QString::number(rect.width())));
    const int start = int(text.indexOf(link));
    QCOMPARE(block.cursorAt(QPointF(rect.left() + 1, rect.center().y())), start);
    // The right edge gives the position after the last character, so the slash is drawn at the
    // right end.
    QCOMPARE(block.cursorAt(QPointF(rect.right() - 1, rect.center().y())),
             start + int(link.size()));
    QCOMPARE(block.pieceAt(rect.center()), 0);
    // Whatever keeps the link in order on screen must not get into the copied text: the slice is
    // the address and nothing else.
    QCOMPARE(block.slice(start, start + int(link.size())), link);
}

void TestMessageRows::popoverBesideTheBubble_data() {
    QTest::addColumn<QRect>("bubble");
    QTest::addColumn<bool>("onRight");
    // Positions follow from a gap of 6 between bubble and menu. In the first row that is 200 + 60
    // + 6 = 266, with the left edges in line.
    QTest::addColumn<QPoint>("expected");

    // A screen of 1000 × 800; a menu of 150 × 100.
    QTest::newRow("below, left edges") << QRect(100, 200, 300, 60) << false << QPoint(100, 266);
    // The right edges line up: 500 + 300 - 150 = 650.
    QTest::newRow("below, right edges") << QRect(500, 200, 300, 60) << true << QPoint(650, 266);
    // Below, the menu would start at 756 and end at 856, past the screen's 800. Above, it starts
    // at 650 - 6 - 100 = 544.
    QTest::newRow("above, without room below")
        << QRect(500, 650, 300, 100) << true << QPoint(650, 544);
    // Lining up the right edges would give 40 - 150 = -110, so the menu is moved back to the
    // screen's left edge.
    QTest::newRow("narrow bubble at the left edge, on the right side")
        << QRect(0, 200, 40, 60) << true << QPoint(0, 266);
    // From 900 the menu would reach 1050, so it is moved left to 1000 - 150 = 850.
    QTest::newRow("at the right edge") << QRect(900, 200, 100, 60) << false << QPoint(850, 266);
    // Below would start at 786 and above at -86, neither with room for 100. The menu then covers
    // part of the bubble, at 800 - 100 = 700.
    QTest::newRow("taller than the screen: at its bottom")
        << QRect(100, 20, 300, 760) << false << QPoint(100, 700);
}

void TestMessageRows::popoverBesideTheBubble() {
    QFETCH(QRect, bubble);
    QFETCH(bool, onRight);
    QFETCH(QPoint, expected);
    QCOMPARE(MessageMenu::popoverPosition(bubble, QSize(150, 100), QRect(0, 0, 1000, 800),
                                          onRight),
             expected);
}

QTEST_MAIN(TestMessageRows)
#include "test_message_rows.moc"
