/*
 * Feeds awkward names to safeFileName() and checks that what comes back is one visible file name
 * that fits the file system and stays in the folder it is joined to. QTest runs the twin ending in
 * _data() first, then the slot once for each row. cleaned() and cutLeavesNothingHidden() compare
 * exact results, the first for short names and the second where the length limit cuts. The other
 * two slots check properties of the result against a temporary folder.
 */
#include "services/safe_file_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace nerio;

class TestSafeFileName : public QObject {
    Q_OBJECT

private slots:
    void cleaned_data();
    void cleaned();
    void longNamesFitTheFileSystem_data();
    void longNamesFitTheFileSystem();
    void cutLeavesNothingHidden_data();
    void cutLeavesNothingHidden();
    void staysInsideTheChosenFolder_data();
    void staysInsideTheChosenFolder();
};

void TestSafeFileName::cleaned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "report.pdf"
                           << "report.pdf";
    QTest::newRow("unicode kept") << QString::fromUtf8("Grüße 📎.txt")
                                  << QString::fromUtf8("Grüße 📎.txt");
    QTest::newRow("folder part dropped") << "folder/report.pdf"
                                         << "report.pdf";
    QTest::newRow("absolute path") << "/etc/passwd"
                                   << "passwd";
    QTest::newRow("backslashes") << "C:\\Users\\bob\\report.pdf"
                                 << "report.pdf";
    // The last part that isn't empty counts, so a closing separator does not leave an empty name.
    QTest::newRow("trailing separator") << "photos/"
                                        << "photos";
    QTest::newRow("climbing out") << "../../.bashrc"
                                  << "bashrc";
    QTest::newRow("only dots") << ".."
                               << "attachment";
    QTest::newRow("single dot") << "."
                                << "attachment";
    QTest::newRow("hidden file") << ".profile"
                                 << "profile";
    // Dots and spaces are stripped from the front until neither is left; one pass over dots and
    // then one over spaces would leave ".x", a hidden file.
    QTest::newRow("dots then spaces then dots") << ". .x"
                                                << "x";
    QTest::newRow("inner dots kept") << "a..b.tar.gz"
                                     << "a..b.tar.gz";
    QTest::newRow("surrounding spaces") << "  notes.txt  "
                                        << "notes.txt";
    QTest::newRow("newline inside") << "evil\nname.txt"
                                    << "evilname.txt";
    // The length is passed because fromUtf8() would otherwise stop at the NUL and the row would
    // test just "a".
    QTest::newRow("NUL inside") << QString::fromUtf8("a\0b.txt", 7) << "ab.txt";
    QTest::newRow("escape sequence") << "\x1b[31mred.txt"
                                     << "[31mred.txt";
    QTest::newRow("delete character") << "a\x7f.txt"
                                      << "a.txt";
    QTest::newRow("right-to-left override")
        << QString::fromUtf8("invoice\xe2\x80\xaetxt.exe") << "invoicetxt.exe";
    // A z follows the escape because a hex escape takes in every hex digit after it: a letter from
    // a to f would become part of the number.
    QTest::newRow("line separator") << QString::fromUtf8("a\xe2\x80\xa8z") << "az";
    QTest::newRow("isolates and marks") << u"\u2067gpj.exe\u2069\u200F.png"_qs << "gpj.exe.png";
    QTest::newRow("zero-width space, word joiner, soft hyphen")
        << u"in\u200Bvoi\u2060ce\u00AD.pdf"_qs << "invoice.pdf";
    QTest::newRow("only invisible characters") << u"\u200B\u2060\u00AD\uFEFF"_qs << "attachment";
    // Invisible characters have to go before leading dots are stripped. In the other order the dot
    // would not be first yet, and ".bashrc" would come out.
    QTest::newRow("invisible before the dot of a hidden file") << u"\u200B.bashrc"_qs << "bashrc";
    QTest::newRow("blank Braille patterns") << u"\u2800\u2800\u2800.txt"_qs << "txt";
    QTest::newRow("only blank Braille patterns") << u"\u2800\u2800\u2800"_qs << "attachment";
    // Marks with no letter to sit on do not make a visible name, though the same mark is kept
    // after a letter two rows down.
    QTest::newRow("only combining marks") << u"\u0301\u0301\u0301"_qs << "attachment";
    QTest::newRow("combining marks between spaces") << u" \u0301 \u0300 "_qs << "attachment";
    QTest::newRow("accent on a letter kept")
        << u"e\u0301te\u0301.txt"_qs << u"e\u0301te\u0301.txt"_qs;
    // Tag characters after a star are dropped; the next row keeps them after U+1F3F4, where they
    // select which flag is drawn.
    QTest::newRow("text hidden in tags")
        << u"report\u2605\U000E0065\U000E0076\U000E0069\U000E006C.pdf"_qs << u"report\u2605.pdf"_qs;
    QTest::newRow("subdivision flag kept")
        << u"\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F.png"_qs
        << u"\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F.png"_qs;
    // U+200D is invisible too, but between two emoji it joins them into one picture, so it stays.
    QTest::newRow("emoji sequence kept") << u"👨\u200D👩\u200D👧.png"_qs << u"👨\u200D👩\u200D👧.png"_qs;
    QTest::newRow("reserved device name") << "CON"
                                          << "_CON";
    // Reserved names match in lower case and with an extension. "console.txt" below shows that the
    // whole part before the dot must match, not just its start.
    QTest::newRow("reserved name with extension") << "nul.txt"
                                                  << "_nul.txt";
    QTest::newRow("reserved port name") << "com1.log"
                                        << "_com1.log";
    QTest::newRow("not reserved") << "console.txt"
                                  << "console.txt";
    QTest::newRow("empty") << ""
                           << "attachment";
    QTest::newRow("only separators") << "///"
                                     << "attachment";
    QTest::newRow("only controls") << "\t\r\n"
                                   << "attachment";
    QTest::newRow("only spaces") << "   "
                                 << "attachment";
}

void TestSafeFileName::cleaned() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(safeFileName(name), expected);
}

// The limit counts bytes, not characters: 200 letters é take 400 bytes, and beside the 4 bytes of
// ".txt" 125 of them fit (250 + 4 = 254).
void TestSafeFileName::longNamesFitTheFileSystem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("ASCII") << QString(300, u'a') + u".pdf" << ".pdf";
    QTest::newRow("multi-byte") << QString(200, QChar(0x00e9)) + u".txt" << ".txt";
    QTest::newRow("astral characters") << QString::fromUtf8("📎").repeated(100) + u".png" << ".png";
    QTest::newRow("Cyrillic, 380,000 letters") << QString(380'000, u'Ж') + u".txt" << ".txt";
    QTest::newRow("ASCII, 786,432 letters") << QString(786'432, u'a') << "a";
    QTest::newRow("no extension") << QString(400, u'x') << "x";
    QTest::newRow("overlong extension") << u"a." + QString(300, u'b') << "b";
}

void TestSafeFileName::longNamesFitTheFileSystem() {
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    const QString safe = safeFileName(name);
    QVERIFY(safe.toUtf8().size() <= 255);
    // The lower bound catches a result that fits because far more of the name was thrown away than
    // necessary.
    QVERIFY(safe.toUtf8().size() > 200);
    QVERIFY(safe.endsWith(suffix));
    // No character was cut in half.
    const QList<uint> codePoints = safe.toUcs4();
    // An emoji takes two UTF-16 units, and toUcs4() turns a half left on its own into U+FFFD.
    QVERIFY(!codePoints.contains(0xfffd));

    // And the file system takes it.
    QTemporaryDir dir;
    QFile file(dir.filePath(safe));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
}

void TestSafeFileName::cutLeavesNothingHidden_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // 251 bytes of stem fit beside ".txt".
    const QString x(244, u'x');
    // 244 bytes of x, 4 of the first emoji and 3 of the joiner make exactly 251, so a cut by bytes
    // alone would leave the joiner dangling before the dot.
    QTest::newRow("joiner whose emoji is cut off") << x + u"👨\u200D💻.txt"_qs << x + u"👨.txt"_qs;
    // 239 + 4 bytes leave room for 8 more, two of the six tags. A tag run without its end is
    // dropped whole, and the plain flag remains.
    QTest::newRow("flag whose tags are cut")
        << QString(239, u'x') +
               u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F.txt"_qs
        << QString(239, u'x') + u"\U0001F3F4.txt"_qs;
    const QString flag =
        u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_qs;
    QTest::newRow("combining marks cut before the extension")
        << QString(200, QChar(0x0301)) + u".txt"_qs << QString(125, QChar(0x0301)) + u".txt"_qs;
    // The flag with its six tags is 28 bytes and 223 + 28 = 251, so it fits whole and just the y
    // is lost.
    QTest::newRow("whole flag at the cut")
        << QString(223, u'x') + flag + u"y.txt"_qs << QString(223, u'x') + flag + u".txt"_qs;
    // The invisible characters must be gone before the cut; cutting first would use up the room on
    // them and lose the letters.
    QTest::newRow("long stem that begins with what shows nothing")
        << QString(5000, QChar(0x200B)) + QString(300, u'a') + u".txt"_qs
        << QString(251, u'a') + u".txt"_qs;
    QTest::newRow("long stem, extension with what shows nothing")
        << QString(5000, u'a') + u".t\u200Bx\u202Et"_qs << QString(251, u'a') + u".txt"_qs;
}

void TestSafeFileName::cutLeavesNothingHidden() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(safeFileName(name), expected);
}

void TestSafeFileName::staysInsideTheChosenFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../escape.txt";
    QTest::newRow("absolute") << "/tmp/escape.txt";
    QTest::newRow("dot dot alone") << "..";
    QTest::newRow("backslash parent") << "..\\..\\escape.txt";
}

// The joined path is compared without opening a file. QDir::filePath() returns an absolute name
// unchanged, so "/tmp/escape.txt" would leave the folder if it were not reduced to its last part.
void TestSafeFileName::staysInsideTheChosenFolder() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(safeFileName(name));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    QVERIFY(!QFileInfo(path).fileName().startsWith(u'.'));
}

QTEST_APPLESS_MAIN(TestSafeFileName)
#include "test_safe_file_name.moc"
