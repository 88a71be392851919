// The composer's text field reads as its message will in the bubble: from the right for
// Arabic, from the left for Latin, in either direction of the interface; screenshots.

#include "conversation/draft_edit.h"
#include "tests/store/store_harness.h"
#include "tests/support/screenshots.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using namespace nerio;
using namespace nerio::test;

namespace {

enum class Edge { Left, Right };

// Where the first line of each paragraph stands in the field: against its left or right edge.
QList<Edge> paragraphEdges(const DraftEdit& field) {
    const qreal width = field.viewport()->width();
    QList<Edge> edges;
    for (QTextBlock block = field.document()->begin(); block.isValid(); block = block.next()) {
        // Laid out as the field paints it.
        field.document()->documentLayout()->blockBoundingRect(block);
        if (block.layout()->lineCount() == 0)
            return {};
        const QRectF line = block.layout()->lineAt(0).naturalTextRect();
        edges.append(line.left() < width - line.right() ? Edge::Left : Edge::Right);
    }
    return edges;
}

// Types `text` a character at a time, as a keyboard of any layout sends it.
void type(QWidget& field, const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

Q_DECLARE_METATYPE(Edge)

class TestDraftEdit : public QObject {
    Q_OBJECT

private slots:
    void paragraphsLineUpAsTheyRead_data();
    void paragraphsLineUpAsTheyRead();
    void typingTurnsTheTextAround();
};

void TestDraftEdit::paragraphsLineUpAsTheyRead_data() {
    QTest::addColumn<Qt::LayoutDirection>("interface");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Edge>>("edges");

    const QString arabic = u"مرحبا، كيف حالك؟"_qs;
    const QString latin = u"Hello, how are you?"_qs;
    for (const Qt::LayoutDirection interface : {Qt::LeftToRight, Qt::RightToLeft}) {
        const bool rtl = interface == Qt::RightToLeft;
        const char* side = rtl ? "right to left" : "left to right";
        QTest::addRow("Arabic, %s", side) << interface << arabic << QList<Edge>{Edge::Right};
        QTest::addRow("Latin, %s", side) << interface << latin << QList<Edge>{Edge::Left};
        // The first letter decides for the whole message, as in the bubble.
        QTest::addRow("Arabic quoting Latin, %s", side)
            << interface << u"قال Alice: حسنا"_qs << QList<Edge>{Edge::Right};
        QTest::addRow("Latin line then Arabic line, %s", side)
            << interface << latin + u'\n' + arabic << QList<Edge>{Edge::Left, Edge::Left};
        QTest::addRow("a number and a Latin name isolated, then Arabic, %s", side)
            << interface << u"12 \u2068Alice\u2069 مرحبا"_qs << QList<Edge>{Edge::Right};
        // Without a letter that has a direction, from where the placeholder begins.
        QTest::addRow("digits and emoji, %s", side)
            << interface << u"12:30 \U0001F600"_qs << QList<Edge>{rtl ? Edge::Right : Edge::Left};
    }
}

void TestDraftEdit::paragraphsLineUpAsTheyRead() {
    QFETCH(Qt::LayoutDirection, interface);
    QFETCH(QString, text);
    QFETCH(QList<Edge>, edges);

    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    QWidget window;
    window.setLayoutDirection(interface);
    DraftEdit field(*harness.store, &window);
    field.setFixedWidth(360);
    window.resize(380, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    harness.store->setDraft(text);
    QCOMPARE(field.toPlainText(), text);
    QCOMPARE(paragraphEdges(field), edges);
    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(u", "_qs, u"-"_qs)
                             .replace(u' ', u'-')
                             .toLower();
    QVERIFY(saveScreenshots(window, u"draft-edit-"_qs + name));
}

void TestDraftEdit::typingTurnsTheTextAround() {
    StoreHarness harness(QUrl(u"https://127.0.0.1:9"_qs));
    QWidget window;
    window.setLayoutDirection(Qt::RightToLeft);
    DraftEdit field(*harness.store, &window);
    field.setFixedWidth(360);
    window.resize(380, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field.setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(field.hasFocus());
    const auto caretOnTheRight = [&field] {
        return field.cursorRect().center().x() > field.viewport()->width() / 2;
    };

    // Empty in an Arabic interface, the caret waits at the right, where the placeholder reads.
    QVERIFY(caretOnTheRight());
    type(field, u"Hi"_qs);
    QCOMPARE(paragraphEdges(field), QList<Edge>{Edge::Left});
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCOMPARE(field.toPlainText(), QString());
    QVERIFY(caretOnTheRight());
    type(field, u"مرحبا"_qs);
    QCOMPARE(paragraphEdges(field), QList<Edge>{Edge::Right});
    QVERIFY(caretOnTheRight());
    // A Latin word put before it turns the whole text, as its bubble would be.
    field.moveCursor(QTextCursor::Start);
    type(field, u"Ok "_qs);
    QCOMPARE(paragraphEdges(field), QList<Edge>{Edge::Left});
    QCOMPARE(harness.store->draft(), u"Ok مرحبا"_qs);
}

QTEST_MAIN(TestDraftEdit)
#include "test_draft_edit.moc"
