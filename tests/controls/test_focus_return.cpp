// The focus a sheet, a menu or a panel gives back when it closes: to where it was, its window
// active again, unless something else took it meanwhile.

#include "controls/focus_return.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace nerio;

namespace {

// A window with a text field (where the person types) and a button beside it.
struct Window {
    QWidget widget;
    QLineEdit* field = new QLineEdit;
    QPushButton* button = new QPushButton(QStringLiteral("Other"));

    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(field);
        layout->addWidget(button);
        widget.resize(320, 200);
    }

    // Shows the window, active, with the person typing in the field.
    bool showTyping() {
        widget.show();
        widget.activateWindow();
        if (!QTest::qWaitForWindowActive(&widget))
            return false;
        field->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([this] { return QApplication::focusWidget() == field; });
    }
};

// A sheet with one button, which has the focus inside it.
QDialog* makeSheet(QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new QPushButton(QStringLiteral("Done"), sheet));
    return sheet;
}

} // namespace

class TestFocusReturn : public QObject {
    Q_OBJECT

private slots:
    void sheetGivesTheFocusBackOnEscape();
    void panelInsideTheWindowGivesItBack();
    void sheetOpenedFromAMenu();
    void sheetOverAnotherWindowsFocus();
    void focusTakenElsewhereStays();
    void goneWidgetIsLeftAlone();
};

void TestFocusReturn::sheetGivesTheFocusBackOnEscape() {
    Window window;
    QVERIFY(window.showTyping());

    // Twice: the same sheet shown again gives the focus back again.
    QDialog* sheet = makeSheet(&window.widget);
    returnFocusOnClose(*sheet);
    for (int round = 0; round < 2; ++round) {
        sheet->open();
        QTRY_VERIFY(sheet->isActiveWindow());
        QTRY_VERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(sheet->isHidden());
        // The keys the person types next reach the field again.
        QTRY_COMPARE(QApplication::focusWidget(), window.field);
        QVERIFY(window.widget.isActiveWindow());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
    }
    QCOMPARE(window.field->text(), QStringLiteral("abab"));
}

void TestFocusReturn::panelInsideTheWindowGivesItBack() {
    Window window;
    // The panel sits in a screen that can itself be hidden, as when another section shows.
    auto* screen = new QWidget;
    auto* panel = new QWidget(screen);
    auto* inside = new QPushButton(QStringLiteral("Inside"), panel);
    (new QVBoxLayout(panel))->addWidget(inside);
    (new QVBoxLayout(screen))->addWidget(panel);
    window.widget.layout()->addWidget(screen);
    // Next in line after the panel: where Qt alone would move the focus.
    auto* after = new QLineEdit;
    window.widget.layout()->addWidget(after);
    panel->hide();
    returnFocusOnClose(*panel);
    QVERIFY(window.showTyping());

    panel->show();
    inside->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), inside);
    // Hidden with the focus inside: back to the field, not on to the next control in line.
    panel->hide();
    QCOMPARE(QApplication::focusWidget(), window.field);

    // The screen hidden and shown again around the open panel neither closes nor opens it:
    // the panel still gives the focus back to where it was when the panel itself opened.
    panel->show();
    window.button->setFocus(Qt::TabFocusReason);
    screen->hide();
    screen->show();
    inside->setFocus(Qt::TabFocusReason);
    panel->hide();
    QCOMPARE(QApplication::focusWidget(), window.field);
}

void TestFocusReturn::sheetOpenedFromAMenu() {
    Window window;
    QVERIFY(window.showTyping());

    QPointer<QDialog> sheet;
    auto* menu = new QMenu(&window.widget);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    returnFocusOnClose(*menu);
    QAction* open = menu->addAction(QStringLiteral("Open"));
    connect(open, &QAction::triggered, &window.widget, [&] {
        sheet = makeSheet(&window.widget);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        returnFocusOnClose(*sheet);
        sheet->open();
    });
    menu->popup(window.widget.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(open);
    QTest::keyClick(menu, Qt::Key_Return);
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isActiveWindow());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!sheet);
    QTRY_COMPARE(QApplication::focusWidget(), window.field);
}

void TestFocusReturn::sheetOverAnotherWindowsFocus() {
    // An alert over the main window while the person types in another window of the
    // application: closing it returns them there.
    Window main;
    Window other;
    main.widget.show();
    QVERIFY(other.showTyping());

    QDialog* sheet = makeSheet(&main.widget);
    returnFocusOnClose(*sheet);
    sheet->open();
    QTRY_VERIFY(sheet->isActiveWindow());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), other.field);
    QVERIFY(other.widget.isActiveWindow());
}

void TestFocusReturn::focusTakenElsewhereStays() {
    Window window;
    auto* panel = new QPushButton(QStringLiteral("Panel"));
    window.widget.layout()->addWidget(panel);
    returnFocusOnClose(*panel);
    panel->hide();
    QVERIFY(window.showTyping());

    panel->show();
    QTest::mouseClick(window.button, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), window.button);
    panel->hide();
    QCOMPARE(QApplication::focusWidget(), window.button);

    // A sheet the program closes while the person works in another window.
    Window other;
    QDialog* sheet = makeSheet(&window.widget);
    returnFocusOnClose(*sheet);
    sheet->open();
    QTRY_VERIFY(sheet->isActiveWindow());
    other.widget.show();
    other.widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other.widget));
    other.button->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), other.button);
    sheet->reject();
    QTest::qWait(50);
    QCOMPARE(QApplication::focusWidget(), other.button);
    QVERIFY(other.widget.isActiveWindow());
}

void TestFocusReturn::goneWidgetIsLeftAlone() {
    Window window;
    auto* transient = new QLineEdit;
    window.widget.layout()->addWidget(transient);
    window.widget.show();
    window.widget.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window.widget));
    transient->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), transient);

    QDialog* sheet = makeSheet(&window.widget);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    returnFocusOnClose(*sheet);
    sheet->open();
    QTRY_VERIFY(sheet->isActiveWindow());
    delete transient;
    QPointer<QDialog> closing = sheet;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Nothing to give the focus to: the sheet closes all the same.
    QTRY_VERIFY(!closing);
}

QTEST_MAIN(TestFocusReturn)
#include "test_focus_return.moc"
