// Keeps every language complete as the program grows.
//
// The scan reads the C++ sources (.h, .cpp) of services, store, platform, app, conversation,
// panels and calls when the test runs, and collects every text key that the code hands as a
// plain string literal to one of the calls of `keyArguments` below: `localized(...)`, an
// `AppError` constructor, and the shared controls that look their texts up themselves.
//
//     localized(QStringLiteral("New message"))
//     localized(u"New message")            localized(u"New message"_s)   (also _qs)
//     throw AppError(QStringLiteral("Contact not found"));
//     throw AppError{u"Contact not found"_s};
//     AppError error(QStringLiteral("Contact not found"));
//     new EmptyPanel(u"Choose a conversation"_s, u"Start a conversation from Contacts."_s, ...)
//     std::make_unique<SearchInput>(u"Search conversations"_s)
//
// Whitespace and line breaks may stand anywhere between the tokens, adjacent literals are
// joined ("a" "b"), C++ escapes are decoded, and comments are ignored. An argument that is
// anything but literals (a composed text, a variable, a call) is not a literal key and is not
// collected. Each collected key must have an entry, in a string table or in the catalog, for
// every language other than English (English shows the key itself).
//
// To add a text: write it in English in the code, then add its translation to
// resources/strings/<code>.json for every language the test names. A new control that takes
// English keys and looks them up itself joins `keyArguments` with the positions of its keys.

#include "services/localization.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <optional>

using namespace nerio;

namespace {

struct Use {
    QString file;
    int line = 0;
};

// The source text with comments blanked out (line breaks kept, so line numbers hold), while
// string and character literals stay as they are.
QString withoutComments(const QString& source) {
    QString out = source;
    enum class State { Code, LineComment, BlockComment, String, Char, RawString };
    State state = State::Code;
    QString rawEnd;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar next = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (state) {
        case State::Code:
            if (c == u'/' && next == u'/') {
                state = State::LineComment;
                out[i] = u' ';
            } else if (c == u'/' && next == u'*') {
                state = State::BlockComment;
                out[i] = u' ';
                out[++i] = u' ';
            } else if (c == u'R' && next == u'"' &&
                       (i == 0 || !(out[i - 1].isLetterOrNumber() || out[i - 1] == u'_') ||
                        out[i - 1] == u'u' || out[i - 1] == u'8' || out[i - 1] == u'U' ||
                        out[i - 1] == u'L')) {
                const qsizetype open = out.indexOf(u'(', i + 2);
                if (open < 0) {
                    return out;
                }
                rawEnd = u')' + out.mid(i + 2, open - i - 2) + u'"';
                state = State::RawString;
                i = open;
            } else if (c == u'"') {
                state = State::String;
            } else if (c == u'\'' && !(i > 0 && out[i - 1].isLetterOrNumber())) {
                // A quote after a digit or letter is a digit separator (1'000), not a literal.
                state = State::Char;
            }
            break;
        case State::LineComment:
            if (c == u'\n') {
                state = State::Code;
            } else {
                out[i] = u' ';
            }
            break;
        case State::BlockComment:
            if (c == u'*' && next == u'/') {
                out[i] = u' ';
                out[++i] = u' ';
                state = State::Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            break;
        case State::String:
        case State::Char:
            if (c == u'\\') {
                ++i;
            } else if ((state == State::String && c == u'"') ||
                       (state == State::Char && c == u'\'') || c == u'\n') {
                state = State::Code;
            }
            break;
        case State::RawString:
            if (out.mid(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                state = State::Code;
            }
            break;
        }
    }
    return out;
}

// The text of a C++ string literal's body, escapes decoded.
QString unescaped(QStringView body) {
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != u'\\' || i + 1 == body.size()) {
            text.append(body[i]);
            continue;
        }
        const QChar escape = body[++i];
        switch (escape.unicode()) {
        case 'n':
            text.append(u'\n');
            break;
        case 't':
            text.append(u'\t');
            break;
        case 'u':
        case 'U': {
            const qsizetype digits = escape == u'u' ? 4 : 8;
            const char32_t code = char32_t(body.mid(i + 1, digits).toUInt(nullptr, 16));
            text.append(QString::fromUcs4(&code, 1));
            i += digits;
            break;
        }
        default: // \" \' \\ \?
            text.append(escape);
        }
    }
    return text;
}

// The calls that take English text keys, with the positions of the key arguments.
const QList<std::pair<QString, QList<int>>> keyArguments{
    {u"localized"_qs, {0}},
    {u"AppError"_qs, {0}},
    {u"EmptyPanel"_qs, {0, 1}},
    {u"SearchInput"_qs, {0}},
};

// The arguments of the call whose opening bracket is at `open`, split at the commas outside
// nested brackets and literals; nothing when the call does not close.
std::optional<QStringList> arguments(const QString& code, qsizetype open) {
    const QChar close = code[open] == u'(' ? u')' : u'}';
    QStringList found;
    QString nesting;
    qsizetype start = open + 1;
    for (qsizetype i = start; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"' || (c == u'\'' && !code[i - 1].isLetterOrNumber())) {
            for (++i; i < code.size() && code[i] != c; ++i) {
                if (code[i] == u'\\') {
                    ++i;
                }
            }
        } else if (c == u'(' || c == u'[' || c == u'{') {
            nesting.append(c);
        } else if (!nesting.isEmpty() && (c == u')' || c == u']' || c == u'}')) {
            nesting.chop(1);
        } else if (nesting.isEmpty() && (c == close || c == u',')) {
            found.append(code.mid(start, i - start).trimmed());
            if (c == close) {
                return found;
            }
            start = i + 1;
        }
    }
    return std::nullopt;
}

// The text of an argument made only of string literals, else nothing.
std::optional<QString> literalText(const QString& argument) {
    // One or more adjacent string literals, each with an optional u/u8 prefix.
    static const QString literals = uR"((?:(?:u8|u)?"(?:[^"\\\n]|\\.)*"\s*)+)"_qs;
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(uR"(QStringLiteral\s*\(\s*()"_qs + literals +
                                            uR"()\)|()"_qs + literals + uR"()(?:_s|_qs)?)"_qs));
    static const QRegularExpression piece(uR"re("((?:[^"\\\n]|\\.)*)")re"_qs);

    const QRegularExpressionMatch match = whole.match(argument);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString text;
    const QString literal = match.hasCaptured(1) ? match.captured(1) : match.captured(2);
    for (const QRegularExpressionMatch& part : piece.globalMatch(literal)) {
        text += unescaped(part.capturedView(1));
    }
    return text;
}

// Every literal key of `source`, with the line it stands on.
QList<std::pair<QString, int>> literalKeys(const QString& source) {
    static const QRegularExpression call = [] {
        QStringList names;
        for (const auto& [name, positions] : keyArguments) {
            names.append(name);
        }
        // The name, then optionally the end of a template argument list (make_unique<Name>)
        // or the name of a declared variable, then the opening bracket.
        return QRegularExpression(uR"(\b()"_qs + names.join(u'|') +
                                  uR"()\b(?:\s*>)?(?:\s+[A-Za-z_]\w*)?\s*([({]))"_qs);
    }();

    const QString code = withoutComments(source);
    QList<std::pair<QString, int>> keys;
    for (const QRegularExpressionMatch& match : call.globalMatch(code)) {
        const std::optional<QStringList> args = arguments(code, match.capturedStart(2));
        if (!args) {
            continue;
        }
        const int line = int(QStringView(code).left(match.capturedStart()).count(u'\n')) + 1;
        for (const auto& [name, positions] : keyArguments) {
            if (name != match.capturedView(1)) {
                continue;
            }
            for (const int position : positions) {
                if (position < args->size()) {
                    if (const std::optional<QString> key = literalText(args->at(position))) {
                        keys.append({*key, line});
                    }
                }
            }
        }
    }
    return keys;
}

QStringList placeholders(const QString& text) {
    // Qt's %1 to %99 (also %L1) and %n, and the printf forms a key may carry (%lld, %d, %@).
    static const QRegularExpression placeholder(uR"(%(?:L?\d{1,2}|n|lld|ld|d|@))"_qs);
    QStringList found;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text)) {
        found.append(match.captured());
    }
    found.sort();
    return found;
}

// Whether a text begins and ends with white space: pieces of composed texts must keep theirs.
std::pair<bool, bool> edgeSpace(const QString& text) {
    return {!text.isEmpty() && text.front().isSpace(), !text.isEmpty() && text.back().isSpace()};
}

QStringList translatedLanguages() {
    QStringList codes;
    for (const Language& language : TranslationCatalog::languages()) {
        if (language.code != u"en") {
            codes.append(language.code);
        }
    }
    return codes;
}

} // namespace

class LocalizationCoverageTest : public QObject {
    Q_OBJECT

private slots:
    void scanner_data();
    void scanner();

    void everyKeyIsTranslated();
    void translationsKeepPlaceholders();
};

void LocalizationCoverageTest::scanner_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("QStringLiteral")
        << uR"(x = localized(QStringLiteral("New message"));)"_qs << QStringList{u"New message"_qs};
    QTest::newRow("u literal and its suffixes")
        << uR"(localized(u"A"); localized(u"B"_s); localized(u"C"_qs);)"_qs
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs};
    QTest::newRow("spread over lines")
        << u"throw AppError(\n    QStringLiteral(\n        \"Contact not found\"\n    )\n);"_qs
        << QStringList{u"Contact not found"_qs};
    QTest::newRow("adjacent literals are one key")
        << uR"(throw AppError(QStringLiteral("Signed out locally. "
                                          "Revoke this device."));)"_qs
        << QStringList{u"Signed out locally. Revoke this device."_qs};
    QTest::newRow("braces and a named error")
        << uR"(throw AppError{u"A"_s}; AppError failure(QStringLiteral("B"));)"_qs
        << QStringList{u"A"_qs, u"B"_qs};
    QTest::newRow("escapes decoded") << uR"(localized(u"Say \"hi\"\u2026 \\ done");)"_qs
                                     << QStringList{u"Say \"hi\"… \\ done"_qs};
    QTest::newRow("composed texts and variables are not keys")
        << uR"(AppError(QStringLiteral("Keychain error (") + code); localized(key);
              localized(QString::number(3)); throw AppError(message);)"_qs
        << QStringList{};
    QTest::newRow("other names are not matched")
        << uR"(notLocalized(u"A"); localizedText(u"B"); MyAppError(u"C"); x.localized(u"D");)"_qs
        << QStringList{u"D"_qs};
    QTest::newRow("controls: only their key arguments")
        << uR"(auto* empty = new EmptyPanel(u"Choose a conversation"_s,
                                          QStringLiteral("Start a conversation from Contacts."),
                                          u"bubble.left.and.bubble.right"_s, this);
              auto search = std::make_unique<SearchInput>(u"Search conversations"_s, this);
              SearchInput field(u"Search messages"_s);)"_qs
        << QStringList{u"Choose a conversation"_qs, u"Start a conversation from Contacts."_qs,
                       u"Search conversations"_qs, u"Search messages"_qs};
    QTest::newRow("nested calls and commas in literals")
        << uR"(notify(localized(u"New message"), Kind::New); localized(u"a, b");
              EmptyPanel(tr(x, y), u"Detail"_s, {}); EmptyPanel(u"T"_s, f(u"no"_s), u"s"_s);)"_qs
        << QStringList{u"New message"_qs, u"a, b"_qs, u"Detail"_qs, u"T"_qs};
    QTest::newRow("declarations take no keys") << uR"(QString localized(QStringView key);
              EmptyPanel(QString title, QString detail, QString symbol, QWidget* parent = nullptr);
              explicit SearchInput(QString placeholder, QWidget* parent = nullptr);)"_qs
                                               << QStringList{};
    QTest::newRow("comments ignored, URLs in strings kept")
        << u"// localized(u\"Old\");\n/* AppError(u\"Gone\"); */\n"
           "auto u = QStringLiteral(\"https://host/x\"); localized(u\"Kept\");"_qs
        << QStringList{u"Kept"_qs};
    QTest::newRow("raw strings and digit separators do not confuse the scan")
        << uR"__(auto a = R"(// not a comment ")"; int n = 1'000; localized(u"After");)__"_qs
        << QStringList{u"After"_qs};
}

void LocalizationCoverageTest::scanner() {
    QFETCH(QString, source);
    QFETCH(QStringList, keys);

    QStringList found;
    for (const auto& [key, line] : literalKeys(source)) {
        found.append(key);
    }
    QCOMPARE(found, keys);
}

void LocalizationCoverageTest::everyKeyIsTranslated() {
    const QDir root(QString::fromUtf8(NERIO_SOURCE_DIR));
    std::map<QString, Use> uses;
    const QStringList folders{u"services"_qs,     u"store"_qs,  u"platform"_qs, u"app"_qs,
                              u"conversation"_qs, u"panels"_qs, u"calls"_qs};
    for (const QString& folder : folders) {
        QDirIterator files(root.filePath(folder), {u"*.h"_qs, u"*.cpp"_qs}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            for (const auto& [key, line] : literalKeys(QString::fromUtf8(file.readAll()))) {
                uses.try_emplace(key, Use{root.relativeFilePath(path), line});
            }
        }
    }
    QVERIFY2(!uses.empty(), "the scan found no keys at all; is the source folder right?");

    const Translator& translator = Translator::builtIn();
    QStringList missing;
    for (const auto& [key, use] : uses) {
        QStringList languages;
        for (const QString& code : translatedLanguages()) {
            if (!translator.hasEntry(code, key)) {
                languages.append(code);
            }
        }
        if (!languages.isEmpty()) {
            missing.append(u"  \""_qs + key + u"\" ("_qs + use.file + u':' +
                           QString::number(use.line) + u") lacks: "_qs + languages.join(u", "_qs));
        }
    }
    QVERIFY2(
        missing.isEmpty(),
        qPrintable(u"Texts without a translation; add them to resources/strings/<code>.json:\n"_qs +
                   missing.join(u'\n')));
}

void LocalizationCoverageTest::translationsKeepPlaceholders() {
    const Translator& translator = Translator::builtIn();
    QStringList wrong;
    const auto check = [&](const QString& language, const QString& key, const QString& text) {
        if (text.trimmed().isEmpty() || placeholders(text) != placeholders(key) ||
            edgeSpace(text) != edgeSpace(key)) {
            wrong.append(language + u": \""_qs + key + u"\" -> \""_qs + text + u'"');
        }
    };
    const QStringList codes = translatedLanguages();
    for (const QString& code : codes) {
        const QHash<QString, QString> table = translator.tables().ownTable(code);
        for (auto it = table.begin(); it != table.end(); ++it) {
            check(code, it.key(), it.value());
        }
    }
    const TranslationCatalog::Values& catalog = translator.catalog();
    for (auto language = catalog.begin(); language != catalog.end(); ++language) {
        QVERIFY2(codes.contains(language.key()),
                 qPrintable(u"catalog language not offered: "_qs + language.key()));
        for (auto it = language->begin(); it != language->end(); ++it) {
            check(language.key(), it.key(), it.value());
        }
    }
    for (const QString& code : translator.tables().languages()) {
        QVERIFY2(codes.contains(code), qPrintable(u"string table not offered: "_qs + code));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(u"Translations that change placeholders or edge "
                                         u"spaces, or are empty:\n"_qs +
                                         wrong.join(u'\n')));
}

QTEST_GUILESS_MAIN(LocalizationCoverageTest)
#include "test_localization_coverage.moc"
