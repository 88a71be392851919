// The keys on a list's rows, fed as X11 delivers them: a held key opens its row once, wherever
// the keys go meanwhile, and the Menu key (which also raises a keyboard context-menu request)
// opens one menu, at the current row once it is scrolled into view.

#include "controls/held_key.h"
#include "controls/row_keys.h"
#include "tests/support/fake_clock.h"
#include "tests/support/x11_keys.h"

#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>

using namespace nerio;
using namespace nerio::test;
using namespace std::chrono_literals;

namespace {

QList<QMenu*> shownMenus() {
    QList<QMenu*> menus;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            menus.append(menu);
    }
    return menus;
}

// A window with a list of 200 rows and a text field that the keys go to when a row opens, where
// they go on to what a row opens.
struct Rows {
    explicit Rows(RowKeys::Space space) {
        QStringList texts;
        for (int row = 0; row < 200; ++row)
            texts.append(QStringLiteral("Row %1").arg(row));
        model.setStringList(texts);
        view.setModel(&model);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&view);
        layout->addWidget(&field);
        window.resize(300, 240);
        RowKeys& keys = RowKeys::install(
            view,
            [this](const QModelIndex& row) {
                opened.append(row.row());
                if (keysMoveOn)
                    field.setFocus(Qt::OtherFocusReason);
            },
            space, RowKeys::Click::Opens, clock);
        keys.setMenu([this](const QModelIndex& row, const QRect& rect) {
            menus.append({row.row(), rect});
            auto* menu = new QMenu(&view);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(QStringLiteral("Archive"));
            menu->popup(view.viewport()->mapToGlobal(rect.center()));
        });
        window.show();
        window.activateWindow();
    }

    void keysOn(int row) {
        view.setFocus(Qt::TabFocusReason);
        view.setCurrentIndex(model.index(row));
    }

    FakeClock clock;
    X11Keys keys{[this](std::chrono::milliseconds step) {
        clock.advance(step);
    }};
    QWidget window;
    QStringListModel model;
    QListView view;
    QPlainTextEdit field;
    bool keysMoveOn = true;
    QList<int> opened;
    QList<std::pair<int, QRect>> menus;
};

} // namespace

class TestRowKeys : public QObject {
    Q_OBJECT

private slots:
    void heldKeyOpensOnce_data();
    void heldKeyOpensOnce();
    void menuKeyOpensOneMenuAtTheRowInView();
};

void TestRowKeys::heldKeyOpensOnce_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<RowKeys::Space>("space");
    QTest::addColumn<int>("opens"); // per real press

    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers()
                            << RowKeys::Space::Opens << 1;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << RowKeys::Space::Opens << 1;
    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << RowKeys::Space::Opens
                           << 1;
    QTest::newRow("Space on text rows")
        << int(Qt::Key_Space) << Qt::KeyboardModifiers() << RowKeys::Space::Passes << 0;
}

void TestRowKeys::heldKeyOpensOnce() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(RowKeys::Space, space);
    QFETCH(int, opens);
    Rows rows(space);
    QVERIFY(QTest::qWaitForWindowActive(&rows.window));

    // Held for three seconds: one open, whether the keys stay on the list or go on to the
    // field with the first press, where the repeats type nothing.
    rows.keysMoveOn = false;
    rows.keysOn(2);
    rows.keys.hold(key, 3s, modifiers);
    QVERIFY(rows.keys.sent() > 100);
    QCOMPARE(rows.opened, QList<int>(opens, 2));
    rows.keysMoveOn = true;
    rows.keysOn(3);
    rows.keys.hold(key, 3s, modifiers);
    QCOMPARE(rows.opened.count(3), opens);
    QCOMPARE(rows.field.toPlainText(), QString());

    // Two presses a person makes open twice; a repeat of a key held from before, none.
    rows.keysOn(5);
    rows.keys.tap(key, modifiers);
    rows.keysOn(5);
    rows.keys.tap(key, modifiers);
    QCOMPARE(rows.opened.count(5), 2 * opens);
    rows.keysOn(7);
    rows.keys.press(key, true, modifiers);
    rows.keys.release(key, false, modifiers);
    rows.keys.pass(1s);
    QCOMPARE(rows.opened.count(7), 0);
    QCOMPARE(rows.field.toPlainText(), QString());

    // Pressed again soon after a release by a busy application's reckoning, but later than the
    // grace by the server's: a new press.
    rows.keysOn(9);
    rows.keys.press(key, false, modifiers);
    rows.keys.release(key, false, modifiers);
    rows.keys.busy(HeldKey::grace + 10ms);
    rows.keysOn(9);
    rows.keys.press(key, false, modifiers);
    QCOMPARE(rows.opened.count(9), 2 * opens);
}

void TestRowKeys::menuKeyOpensOneMenuAtTheRowInView() {
    Rows rows(RowKeys::Space::Opens);
    QVERIFY(QTest::qWaitForWindowActive(&rows.window));
    rows.keysOn(150);
    rows.view.verticalScrollBar()->setValue(0);
    const QRect viewport = rows.view.viewport()->rect();
    QVERIFY(!rows.view.visualRect(rows.model.index(150)).intersects(viewport));

    // The Menu key on a row out of view, held a while: the row comes into view and one menu
    // opens, at the row's place there.
    rows.keys.hold(Qt::Key_Menu, 1500ms);
    QCOMPARE(rows.menus.size(), 1);
    QCOMPARE(rows.menus.first().first, 150);
    const QRect shown = rows.view.visualRect(rows.model.index(150));
    QVERIFY(viewport.contains(shown));
    QCOMPARE(rows.menus.first().second, shown);
    QCOMPARE(shownMenus().size(), 1);
    shownMenus().first()->close();

    // Shift+F10 does the same; a keyboard request alone too. Neither opens a menu for nothing.
    rows.keysOn(20);
    rows.keys.tap(Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(rows.menus.size(), 2);
    QCOMPARE(shownMenus().size(), 1);
    QContextMenuEvent again(QContextMenuEvent::Keyboard, QPoint(4, 4),
                            rows.view.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&rows.view, &again);
    QCOMPARE(rows.menus.size(), 2);
    shownMenus().first()->close();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(4, 4),
                              rows.view.mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(&rows.view, &request);
    QCOMPARE(rows.menus.size(), 3);
    shownMenus().first()->close();
    rows.view.setCurrentIndex(QModelIndex());
    rows.keys.tap(Qt::Key_Menu);
    QCOMPARE(rows.menus.size(), 3);
    QVERIFY(shownMenus().isEmpty());
}

QTEST_MAIN(TestRowKeys)
#include "test_row_keys.moc"
