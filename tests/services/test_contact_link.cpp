/*
 * Checks which links lead to a username and which names qualify as one. Web links are judged
 * against the configured server, links in the nerio scheme without it, and the answer is either
 * the name or no value. usernameRule() tries each name directly and then inside an app link, so
 * the two ways in must agree. The only shared state is a constant server URL, so the tests do not
 * depend on their order.
 */
#include "services/contact_link.h"

#include <QTest>

using namespace nerio;

class TestContactLink : public QObject {
    Q_OBJECT

private slots:
    void username_data();
    void username();
    void followsTheConfiguredServer();
    void usernameRule_data();
    void usernameRule();
};

namespace {

// No port is written, so the scheme's default of 443 applies.
const QUrl server(QStringLiteral("https://chat.example.org"));

} // namespace

void TestContactLink::username_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected"); // empty: not a contact link

    // The web form.
    QTest::newRow("web") << "https://chat.example.org/add/alice"
                         << "alice";
    // QUrl reports port -1 when none is written, so the default must be filled in before
    // comparing; otherwise this link would differ from the server.
    QTest::newRow("web, port 443 written out") << "https://chat.example.org:443/add/alice"
                                               << "alice";
    QTest::newRow("web, other port") << "https://chat.example.org:8443/add/alice"
                                     << "";
    QTest::newRow("web, port 80") << "https://chat.example.org:80/add/alice"
                                  << "";
    QTest::newRow("plain http") << "http://chat.example.org/add/alice"
                                << "";
    QTest::newRow("other host") << "https://evil.example.org/add/alice"
                                << "";
    // The host must be compared whole: this one begins with the server's full name but belongs to
    // another domain.
    QTest::newRow("host with the server's as a suffix")
        << "https://chat.example.org.evil.net/add/alice"
        << "";
    QTest::newRow("server host in upper case") << "https://CHAT.example.org/add/alice"
                                               << "alice";
    // The empty piece after the final slash is passed over, so the name is the last component that
    // has text.
    QTest::newRow("trailing slash") << "https://chat.example.org/add/alice/"
                                    << "alice";
    QTest::newRow("deeper path, last component counts") << "https://chat.example.org/add/team/alice"
                                                        << "alice";
    QTest::newRow("query and fragment ignored") << "https://chat.example.org/add/alice?x=1#top"
                                                << "alice";
    QTest::newRow("path not under /add/") << "https://chat.example.org/user/alice"
                                          << "";
    // This path starts with /add but not with /add/, so the prefix must be matched with its slash.
    QTest::newRow("/add without the slash") << "https://chat.example.org/addalice"
                                            << "";
    // The last component counts even when it is the prefix itself.
    QTest::newRow("/add/ with nothing after it") << "https://chat.example.org/add/"
                                                 << "add";
    QTest::newRow("prefix in another case") << "https://chat.example.org/ADD/alice"
                                            << "";
    QTest::newRow("user part") << "https://bob@chat.example.org/add/alice"
                               << "";
    QTest::newRow("user and password") << "https://bob:pw@chat.example.org/add/alice"
                                       << "";
    // userName() is empty here, so testing it for text would miss the @ sign.
    QTest::newRow("empty user part") << "https://@chat.example.org/add/alice"
                                     << "";
    QTest::newRow("password only") << "https://:pw@chat.example.org/add/alice"
                                   << "";
    // The path must be split before %2F is decoded. Decoding first would turn x%2Falice into two
    // components and accept alice.
    QTest::newRow("encoded slash stays in the name") << "https://chat.example.org/add/x%2Falice"
                                                     << "";
    // %61 is the letter a, so the name is judged in decoded form.
    QTest::newRow("encoded unreserved letters") << "https://chat.example.org/add/%61lice"
                                                << "alice";
    // In a regular expression $ also matches just before a final newline, so a pattern ending in
    // it would let this name through.
    QTest::newRow("encoded newline after the name") << "https://chat.example.org/add/alice%0A"
                                                    << "";
    QTest::newRow("dot segments") << "https://chat.example.org/add/.."
                                  << "";

    // The application's own scheme.
    QTest::newRow("app link") << "nerio://add/alice"
                              << "alice";
    // In this form add is the host, not part of the path. The path is /a/b/c/alice.b-c_d, and its
    // last component is the name.
    QTest::newRow("app link, deep path") << "nerio://add/a/b/c/alice.b-c_d"
                                         << "alice.b-c_d";
    QTest::newRow("app link, any port") << "nerio://add:1234/alice"
                                        << "alice";
    QTest::newRow("app link, other host") << "nerio://user/alice"
                                          << "";
    // Without the two slashes there is no host at all, and add becomes the start of the path.
    QTest::newRow("app link without host") << "nerio:add/alice"
                                           << "";
    // The host matches but the path is empty, so no component is left to serve as the name.
    QTest::newRow("app link without path") << "nerio://add"
                                           << "";
    QTest::newRow("app link with user part") << "nerio://bob@add/alice"
                                             << "";
    QTest::newRow("other scheme") << "nerion://add/alice"
                                  << "";
    QTest::newRow("file link") << "file:///add/alice"
                               << "";

    // Not links at all.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("bare name") << "alice"
                               << "";
    QTest::newRow("relative path") << "/add/alice"
                                   << "";
}

void TestContactLink::username() {
    QFETCH(QString, link);
    QFETCH(QString, expected);
    const auto name = ContactLink::username(QUrl(link), server);
    // An empty expectation means no value at all; an optional holding an empty string fails as
    // well.
    if (expected.isEmpty()) {
        QVERIFY2(!name.has_value(), qPrintable(name.value_or(QString())));
    } else {
        // This check must come first, because dereferencing an empty optional is undefined
        // behaviour.
        QVERIFY(name.has_value());
        QCOMPARE(*name, expected);
    }
}

void TestContactLink::followsTheConfiguredServer() {
    const QUrl link(QStringLiteral("https://localhost/add/alice"));
    QCOMPARE(ContactLink::username(link, QUrl(QStringLiteral("https://localhost"))),
             std::optional<QString>(QStringLiteral("alice")));
    QCOMPARE(ContactLink::username(link, server), std::nullopt);
    // Without a configured host no web link is accepted, and the app form still is.
    QCOMPARE(ContactLink::username(QUrl(QStringLiteral("https:///add/alice")), QUrl()),
             std::nullopt);
    QCOMPARE(ContactLink::username(QUrl(QStringLiteral("nerio://add/alice")), QUrl()),
             std::optional<QString>(QStringLiteral("alice")));
}

void TestContactLink::usernameRule_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    // The four length rows sit on both sides of the range: 3 and 50 pass, 2 and 51 do not.
    QTest::newRow("2 characters") << "ab" << false;
    QTest::newRow("3 characters") << "abc" << true;
    QTest::newRow("50 characters") << QString(50, u'a') << true;
    QTest::newRow("51 characters") << QString(51, u'a') << false;
    QTest::newRow("digits") << "007" << true;
    QTest::newRow("mixed case") << "AlIcE" << true;
    QTest::newRow("punctuation inside") << "a.b_c-d" << true;
    // Punctuation may follow punctuation as long as a letter or digit stands at both ends.
    QTest::newRow("only punctuation inside") << "a._-z" << true;
    QTest::newRow("leading dash") << "-alice" << false;
    QTest::newRow("leading dot") << ".alice" << false;
    QTest::newRow("leading underscore") << "_alice" << false;
    QTest::newRow("trailing dot") << "alice." << false;
    QTest::newRow("trailing dash") << "alice-" << false;
    QTest::newRow("space") << "al ice" << false;
    QTest::newRow("at sign") << "al@ce" << false;
    QTest::newRow("plus") << "al+ce" << false;
    // The literal is split because a hex escape takes in all hex digits that follow, and c and e
    // would be read as part of \xaf.
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("al\xc3\xaf"
                                                           "ce")
                                      << false;
    // These bytes are U+FF41, which Unicode counts as a letter, so a test such as
    // QChar::isLetter() would be too wide for this rule.
    QTest::newRow("fullwidth letter") << QString::fromUtf8("\xef\xbd\x81lice") << false;
    QTest::newRow("trailing newline") << "alice\n" << false;
    // The length is passed because fromUtf8() would otherwise stop at the NUL and test only "ali".
    QTest::newRow("NUL inside") << QString::fromUtf8("ali\0ce", 6) << false;
    QTest::newRow("empty") << "" << false;
}

void TestContactLink::usernameRule() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ContactLink::isUsername(name), valid);
    // The same rule holds inside a link.
    QUrl link(QStringLiteral("nerio://add/"));
    // setPath() takes decoded text and encodes what a URL cannot hold. If the result is still not
    // a valid URL, the second check is skipped.
    link.setPath(u'/' + name);
    if (link.isValid())
        QCOMPARE(ContactLink::username(link, server).has_value(), valid);
}

QTEST_APPLESS_MAIN(TestContactLink)
#include "test_contact_link.moc"
