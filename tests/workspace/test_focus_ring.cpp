// The keyboard focus ring of the controls: drawn in the palette's accent colour in light and
// dark when the focus came from the keyboard, and not at all after a click.

#include "controls/appearance.h"
#include "workspace/navigation_rail.h"
#include "controls/prominent_button.h"
#include "controls/symbol_view.h"
#include "conversation/chat_header.h"
#include "conversation/composer_bubble.h"
#include "panels/panel_style.h"
#include "tests/support/screenshots.h"
#include "workspace/navigation_rail.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace nerio;
using namespace nerio::test;

namespace {

using ControlMaker = std::function<QWidget*()>;

} // namespace

// Each row makes one control in one colour scheme. The test grabs the control three times, without
// focus, after Tab and after focus with a mouse reason, and judges the ring only by comparing
// these images.
class TestFocusRing : public QObject {
    Q_OBJECT

private slots:
    void keyboardFocusShowsTheRing_data();
    void keyboardFocusShowsTheRing();
};

void TestFocusRing::keyboardFocusShowsTheRing_data() {
    QTest::addColumn<ControlMaker>("make");
    QTest::addColumn<bool>("dark");

    // Factories, not widgets: the control is made inside the test function, after that row's
    // palette is set, and belongs to that row's window alone.
    const QList<std::pair<const char*, ControlMaker>> controls{
        {"symbol button", [] { return new SymbolButton(u"paperclip"_qs, 18); }},
        {"rail button", [] { return new RailButton(u"Chats"_qs, u"bubble.left"_qs); }},
        {"header chip", [] { return new ChipButton(u"info.circle"_qs, 13, 30); }},
        {"composer bubble",
         [] { return new ComposerBubble(u"camera"_qs, u"Photo"_qs, false); }},
        {"panel row",
         [] {
             auto* row = new RowButton;
             row->setFixedSize(220, 44);
             return row;
         }},
    };
    for (const auto& [name, make] : controls) {
        for (const bool dark : {false, true}) {
            // Five controls by two schemes give ten rows. The tag, such as "rail button, dark",
            // later becomes part of the screenshot's file name.
            QTest::addRow("%s, %s", name, dark ? "dark" : "light") << make << dark;
        }
    }
}

void TestFocusRing::keyboardFocusShowsTheRing() {
    QFETCH(ControlMaker, make);
    QFETCH(bool, dark);
    const ColorScheme scheme = dark ? ColorScheme::Dark : ColorScheme::Light;
    QApplication::setPalette(paletteFor(scheme));

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The line edit stands before the control in the tab order. It holds the focus for the first
    // grab and is where Tab starts.
    auto* before = new QLineEdit(&window);
    QWidget* control = make();
    column->addWidget(before);
    // The factory gives no parent; adding the control to the layout makes it a child of `window`,
    // which deletes it at the end of the row.
    column->addWidget(control, 0, Qt::AlignLeft);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(before->hasFocus());
    const QImage unfocused = control->grab().toImage();

    // Tab: the ring, in the accent colour of the palette.
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(control->hasFocus());
    const QImage keyboard = control->grab().toImage();
    const QColor accent = control->palette().color(QPalette::Active, QPalette::Highlight);
    QVERIFY2(accentPixelsAdded(unfocused, keyboard, accent) > 20,
             qPrintable(QString::number(accentPixelsAdded(unfocused, keyboard, accent))));

    const QDir folder(QStringLiteral(NERIO_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(u"."_qs));
    // The comma with its space goes first: "rail button, dark" becomes "rail-button-dark".
    // Replacing single spaces first would leave "rail-button,-dark".
    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(u", "_qs, u"-"_qs)
                             .replace(u' ', u'-');
    QVERIFY(window.grab().save(folder.filePath(u"focus-ring-"_qs + name + u".png"_qs)));

    // After a click the focus draws nothing, also when the program moves it on.
    QTest::mouseClick(before, Qt::LeftButton);
    QTRY_VERIFY(before->hasFocus());
    control->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(control->hasFocus());
    // The whole image has to equal the first grab, so any trace of a focus look fails, in the
    // accent colour or not.
    QCOMPARE(control->grab().toImage(), unfocused);
    QApplication::setPalette(paletteFor(ColorScheme::Light));
}

QTEST_MAIN(TestFocusRing)
#include "test_focus_ring.moc"
