/*
 * Exercises a search field from both sides: keys and clicks as a person makes them, and text set
 * by the program. Signal spies count the changes and submissions that follow, which keeps apart
 * typing, submitting and updates from the model. Tests that need no focus build a bare field and
 * never show it, while those about focus, size or pictures use a shown window with a second field
 * to take the focus. The light palette set before the first test holds for the whole run, and the
 * contrast test gives its own page a palette instead.
 */
#include "controls/appearance.h"
#include "controls/search_input.h"
#include "controls/symbol_view.h"
#include "tests/support/screenshots.h"
#include "tests/support/wcag_contrast.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

// Makes the scheme storable in a QVariant, the form in which QTest keeps the "scheme" column until
// QFETCH reads it back.
Q_DECLARE_METATYPE(nerio::ColorScheme)

using namespace nerio;

namespace {

// A window with a search field above another field, to move the focus between them.
struct Form {
    QWidget window;
    // Created without a parent: adding both fields to the window's layout makes them its children,
    // so they are destroyed with the window and need no delete.
    SearchInput* search = new SearchInput(QStringLiteral("Search conversations"));
    QLineEdit* other = new QLineEdit;

    Form() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(search);
        layout->addWidget(other);
        window.resize(360, 120);
    }

    // Only a widget in the active window has the keyboard focus, so tests that check focus must
    // see this return true before they move it.
    bool showActive() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// Wide limits instead of one exact colour, so that antialiasing or a slightly different shade
// still counts. A grey or white pixel fails, as its red is as high as its blue.
bool isBlue(const QColor& color) {
    return color.blue() > 200 && color.red() < 100;
}

} // namespace

class TestSearchInput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Sends the standard settings and data locations to test directories, away from the
        // person's own files.
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setPalette(paletteFor(ColorScheme::Light));
    }

    // The placeholder is the field's only label: it reads on the control's tint, whether the
    // control stands on a page or on a window, in both schemes.
    void placeholderReadsOnTheTint_data() {
        QTest::addColumn<ColorScheme>("scheme");
        QTest::addColumn<QPalette::ColorRole>("behind");
        QTest::newRow("light page") << ColorScheme::Light << QPalette::Base;
        QTest::newRow("light window") << ColorScheme::Light << QPalette::Window;
        QTest::newRow("dark page") << ColorScheme::Dark << QPalette::Base;
        QTest::newRow("dark window") << ColorScheme::Dark << QPalette::Window;
    }

    void placeholderReadsOnTheTint() {
        QFETCH(ColorScheme, scheme);
        QFETCH(QPalette::ColorRole, behind);
        QWidget page;
        page.setPalette(paletteFor(scheme));
        SearchInput input(u"Search conversations"_qs, &page);
        // The surface is computed, not read from a rendering: the scheme's foreground at 5.5%
        // opacity laid over the page or window colour. The 0.055 has to match the tint that the
        // control paints, or the contrast is measured against a surface nobody sees.
        const QColor background = paletteFor(scheme).color(behind);
        QColor tint = primaryForeground(paletteFor(scheme));
        tint.setAlphaF(0.055f);
        const QColor surface = test::shownOver(tint, background);
        const QColor placeholder = input.lineEdit()->palette().color(QPalette::PlaceholderText);
        // 4.5 to 1 is the WCAG AA minimum for text of normal size. The message prints the measured
        // ratio when a row fails.
        QVERIFY2(test::wcagContrast(placeholder, surface) >= 4.5,
                 qPrintable(QString::number(test::wcagContrast(placeholder, surface))));
    }

    void keystrokesReachTheModelUnchanged() {
        SearchInput input(QStringLiteral("Search conversations"));
        QSignalSpy changes(&input, &SearchInput::textChanged);
        QSignalSpy submits(&input, &SearchInput::submitted);
        // The field is never shown here, so isVisible() would be false whatever the button's
        // state. isHidden() tells whether the button itself was hidden.
        QVERIFY(input.clearButton()->isHidden());

        QTest::keyClick(input.lineEdit(), Qt::Key_Space);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.last().at(0).toString(), QStringLiteral(" "));
        QVERIFY(!input.clearButton()->isHidden());

        QTest::keyClicks(input.lineEdit(), QStringLiteral(" ann "));
        // One change from the first space and one for each of the five characters of " ann " make
        // 6. The text keeps both leading spaces and the trailing one: nothing is trimmed on the
        // way.
        QCOMPARE(changes.count(), 6);
        QCOMPARE(changes.last().at(0).toString(), QStringLiteral("  ann "));
        QCOMPARE(input.text(), QStringLiteral("  ann "));
        QCOMPARE(submits.count(), 0);
    }

    void returnSubmits() {
        SearchInput input(QStringLiteral("Search by username"));
        QSignalSpy submits(&input, &SearchInput::submitted);
        input.setText(QStringLiteral("bob"));
        QTest::keyClick(input.lineEdit(), Qt::Key_Return);
        // A single submission also shows that the setText() before it sent none, since the spy was
        // already listening.
        QCOMPARE(submits.count(), 1);
        QCOMPARE(input.text(), QStringLiteral("bob"));
    }

    void clearButtonEmptiesThenSubmits() {
        Form form;
        QVERIFY(form.showActive());
        form.other->setFocus();
        QTRY_VERIFY(form.other->hasFocus());
        form.search->setText(QStringLiteral("query"));
        QVERIFY(form.search->clearButton()->isVisible());

        // Records the text as it stands while the signal is being delivered. Reading it after the
        // click could not tell whether the field was emptied before or after it submitted; one
        // empty entry proves the order and that it submitted once.
        QStringList textAtSubmit;
        connect(form.search, &SearchInput::submitted, this,
                [&] { textAtSubmit.append(form.search->text()); });
        // Created after setText(), so it counts only the change that the click makes.
        QSignalSpy changes(form.search, &SearchInput::textChanged);
        QTest::mouseClick(form.search->clearButton(), Qt::LeftButton);

        QCOMPARE(textAtSubmit, QStringList{QString()});
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.last().at(0).toString(), QString());
        QVERIFY(form.search->clearButton()->isHidden());
        // The button never takes the focus from where it was.
        QVERIFY(form.other->hasFocus());
    }

    void textFromTheModelDoesNotSubmit() {
        SearchInput input(QStringLiteral("Search conversations"));
        QSignalSpy changes(&input, &SearchInput::textChanged);
        QSignalSpy submits(&input, &SearchInput::submitted);
        input.setText(QStringLiteral("x"));
        input.setText(QStringLiteral("x"));
        // The second setText() with the same "x" reports nothing, so a model that writes back the
        // text it was just told about starts no loop of changes.
        QCOMPARE(changes.count(), 1);
        QVERIFY(!input.clearButton()->isHidden());
        input.setText(QString());
        QVERIFY(input.clearButton()->isHidden());
        QCOMPARE(submits.count(), 0);
    }

    void outlineFollowsFocus() {
        Form form;
        QVERIFY(form.showActive());
        // The middle of the top edge, away from the corners, where the straight part of the
        // outline runs.
        const QPoint topEdge(form.search->width() / 2, 0);

        form.search->lineEdit()->setFocus();
        QTRY_VERIFY(form.search->isFocused());
        QVERIFY(isBlue(test::renderAlone(*form.search).pixelColor(topEdge)));

        form.other->setFocus();
        QTRY_VERIFY(!form.search->isFocused());
        const QColor outline = test::renderAlone(*form.search).pixelColor(topEdge);
        QVERIFY(!isBlue(outline));
        // Without focus the edge is at most a quarter opaque (64 of 255), so a strong outline in
        // some other colour would fail too.
        QVERIFY(outline.alpha() < 64);
    }

    void sizeAndTexts() {
        Form form;
        // The window is taller than the field needs and 500 wide: the field must keep its height
        // of 42 and take the width, with up to 100 left for the layout's margins.
        form.window.resize(500, 120);
        form.window.show();
        QCOMPARE(form.search->height(), 42);
        QVERIFY(form.search->width() > 400);
        QCOMPARE(form.search->lineEdit()->placeholderText(),
                 QStringLiteral("Search conversations"));
        QCOMPARE(form.search->lineEdit()->accessibleName(), QStringLiteral("Search conversations"));
        QCOMPARE(form.search->clearButton()->accessibleName(), QStringLiteral("Clear search"));
    }

    void screenshots() {
        Form form;
        QVERIFY(form.showActive());
        QVERIFY(test::saveScreenshots(form.window, QStringLiteral("search-input-empty")));
        form.search->setText(QStringLiteral("  leading spaces kept"));
        form.search->lineEdit()->setFocus();
        QTRY_VERIFY(form.search->isFocused());
        QVERIFY(test::saveScreenshots(form.window, QStringLiteral("search-input-focused")));
    }
};

QTEST_MAIN(TestSearchInput)
#include "test_search_input.moc"
