// The sign-in and registration screen: its rules, its fields and its two layouts.

#include "controls/appearance.h"
#include "app/error_alert.h"
#include "app/login_form.h"
#include "app/login_view.h"
#include "controls/prominent_button.h"
#include "app/root_view.h"
#include "controls/segmented_control.h"
#include "tests/support/screenshots.h"
#include "shell_harness.h"
#include "tests/support/wcag_contrast.h"

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>

#include <cmath>

using namespace nerio;
using namespace nerio::test;

// Lets a ColorScheme travel in a QVariant, which the data columns and QFETCH of the two
// scheme-driven tests rely on. The macro has to stand at global scope, hence the full name.
Q_DECLARE_METATYPE(nerio::ColorScheme)

namespace {

// A style that puts the stock icons on dialog buttons, as some desktops' styles do.
class IconButtonsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only this one hint is answered here. The rest go to the wrapped style, so sizes and
        // drawing stay those of the base style.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// Checks the form's rules as plain values, then the real screen through synthetic input, layout
// positions and rendered pixels. Tests that need a screen build their own harness and view, so
// typed text and store state do not carry over. The language, the palette and the style belong to
// the whole process, so a test that changes one has to see that it is put back.
class TestLoginView : public QObject {
    Q_OBJECT

private slots:
    // Set once before the first test, because headings, labels and warnings are compared with
    // English literals.
    void initTestCase() { testSettings().setLanguage(QStringLiteral("en")); }

    void rules_data();
    void rules();
    void usernameIsSentTrimmed();

    void modeChangeEmptiesPasswordsOnly();
    void mismatchWarningFollowsTheConfirmation();
    void buttonFollowsTheRules();
    void returnSubmitsOnlyFromPasswordFields();
    void modePickerKeysFollowTheLayoutDirection();
    void failedSignInKeepsUsernameAndEmptiesPasswords();
    void compactBelow760();
    void submitLabelIsWhite_data();
    void submitLabelIsWhite();
    void placeholdersAreReadable_data();
    void placeholdersAreReadable();
    void caretStartsInUsername();
    void errorAlertLooksLikeADesktopAlert();

    // Qt Test runs this after each test function and each data row, also after a failed one. The
    // palette is application-wide, so a dark row would otherwise colour the tests after it.
    void cleanup() { QApplication::setPalette(paletteFor(ColorScheme::Light)); }

private:
    // A server address where nothing listens: every request fails at once.
    static QUrl nowhere() { return QUrl(QStringLiteral("https://127.0.0.81:9")); }
};

// Each row gives the four inputs and the verdict expected of them. The length rows sit in pairs on
// both sides of a limit: 7 and 8 bytes, 256 and 257 bytes.
void TestLoginView::rules_data() {
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("registering");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("allowed");

    const QString eight = QStringLiteral("abcdefgh");
    QTest::newRow("sign in") << u"alice"_qs << u"x"_qs << false << u""_qs << true;
    QTest::newRow("empty username") << u""_qs << u"secret"_qs << false << u""_qs << false;
    QTest::newRow("username of spaces and newlines")
        << u" \t\n "_qs << u"secret"_qs << false << u""_qs << false;
    QTest::newRow("empty password") << u"alice"_qs << u""_qs << false << u""_qs << false;
    // Unlike the username, a password is not trimmed: three spaces are three characters, and
    // signing in asks only that it is not empty.
    QTest::newRow("password of spaces counts")
        << u"alice"_qs << u"   "_qs << false << u""_qs << true;
    QTest::newRow("register 7 bytes")
        << u"alice"_qs << u"abcdefg"_qs << true << u"abcdefg"_qs << false;
    QTest::newRow("register 8 bytes") << u"alice"_qs << eight << true << eight << true;
    QTest::newRow("register 256 bytes")
        << u"alice"_qs << QString(256, u'a') << true << QString(256, u'a') << true;
    QTest::newRow("register 257 bytes")
        << u"alice"_qs << QString(257, u'a') << true << QString(257, u'a') << false;
    QTest::newRow("eight Cyrillic letters are 16 bytes")
        << u"alice"_qs << u"парольпа"_qs << true << u"парольпа"_qs << true;
    // 4 letters of 2 bytes make 8, exactly the lower limit. A rule that counted characters would
    // see 4 and refuse it.
    QTest::newRow("four two-byte letters pass")
        << u"alice"_qs << QStringLiteral("жжжж") << true << QStringLiteral("жжжж") << true;
    QTest::newRow("three Cyrillic letters are 6 bytes")
        << u"alice"_qs << QStringLiteral("абв") << true << QStringLiteral("абв") << false;
    // "ABCDEFGH" has the same length as the password, so only an exact, case-sensitive comparison
    // can refuse it.
    QTest::newRow("confirmation differs in case")
        << u"alice"_qs << eight << true << eight.toUpper() << false;
    // The confirmation is "abcdefgh" plus a space. Trimming it before the comparison would make
    // the two equal and let this row through.
    QTest::newRow("confirmation differs in a space")
        << u"alice"_qs << eight << true << eight + u' ' << false;
    QTest::newRow("empty confirmation") << u"alice"_qs << eight << true << u""_qs << false;
    // 300 bytes is over the limit of 256 and the confirmation is empty, yet both matter only when
    // registering.
    QTest::newRow("no length rule when signing in")
        << u"alice"_qs << QString(300, u'a') << false << u""_qs << true;
}

void TestLoginView::rules() {
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, registering);
    QFETCH(QString, confirmation);
    QFETCH(bool, allowed);

    // The last member stays empty in every row, so no verdict here depends on it.
    const LoginForm form{username, password, registering, confirmation, QString()};
    QCOMPARE(form.canSubmit(), allowed);

    // The screen applies the same rules to what is typed.
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    // The mode comes before the texts: a change of mode empties the password fields, so passwords
    // set earlier would be lost in the registering rows.
    view.setRegistering(registering);
    view.usernameField()->setText(username);
    view.passwordField()->setText(password);
    view.confirmationField()->setText(confirmation);
    QCOMPARE(view.canSubmit(), allowed);
    // A widget's enabled state does not depend on its being shown, so the view can stay hidden
    // here.
    QCOMPARE(view.submitButton()->isEnabled(), allowed);
}

void TestLoginView::usernameIsSentTrimmed() {
    // The form keeps the raw text, and submittedUsername() takes off the spaces and the newline: "
    // alice \n" becomes "alice".
    const LoginForm form{QStringLiteral("  alice \n"), QStringLiteral(" pass "), false, {}, {}};
    QCOMPARE(form.submittedUsername(), QStringLiteral("alice"));
    QVERIFY(form.canSubmit());
}

// Goes from signing in to registering by a click and back by a call. Both ways must empty the
// passwords and leave the two names alone.
void TestLoginView::modeChangeEmptiesPasswordsOnly() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.resize(1000, 700);
    view.show();
    QCOMPARE(view.headingLabel()->text(), QStringLiteral("Welcome back"));
    // isHidden() looks at the widget's own flag, so these checks cannot pass merely because a
    // parent is not on show, as !isVisible() could.
    QVERIFY(view.displayNameField()->isHidden());
    QVERIFY(view.confirmationField()->isHidden());
    QVERIFY(view.lengthHint()->isHidden());

    // Choosing Register by clicking its segment.
    view.usernameField()->setText(QStringLiteral("alice"));
    view.passwordField()->setText(QStringLiteral("secret-one"));
    // Segment 0 is Sign in and segment 1 is Register. The rectangle is in the picker's own
    // coordinates, which is what mouseClick expects.
    QTest::mouseClick(view.modePicker(), Qt::LeftButton, {},
                      view.modePicker()->segmentRect(1).center());
    QVERIFY(view.form().registering);
    QCOMPARE(view.headingLabel()->text(), QStringLiteral("Create account"));
    QCOMPARE(view.submitButton()->label(), QStringLiteral("Create account"));
    QVERIFY(view.displayNameField()->isVisible());
    QVERIFY(view.confirmationField()->isVisible());
    QVERIFY(view.lengthHint()->isVisible());
    QCOMPARE(view.passwordField()->text(), QString());
    QCOMPARE(view.usernameField()->text(), QStringLiteral("alice"));

    view.displayNameField()->setText(QStringLiteral("Alice"));
    // Filled again so that the way back has something to empty. With equal passwords the
    // screenshot shows the form without a warning.
    view.passwordField()->setText(QStringLiteral("secret-one"));
    view.confirmationField()->setText(QStringLiteral("secret-one"));
    QVERIFY(saveScreenshots(view, QStringLiteral("login-register")));
    view.setRegistering(false);
    QCOMPARE(view.passwordField()->text(), QString());
    QCOMPARE(view.confirmationField()->text(), QString());
    QCOMPARE(view.usernameField()->text(), QStringLiteral("alice"));
    // The display name survives although its field is not part of the sign-in form, so returning
    // to Register does not lose it.
    QCOMPARE(view.displayNameField()->text(), QStringLiteral("Alice"));
    QCOMPARE(view.submitButton()->label(), QStringLiteral("Sign in"));
}

void TestLoginView::mismatchWarningFollowsTheConfirmation() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.resize(1000, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Where the button is, in the window, once the layout has settled.
    const auto buttonTop = [&view] {
        // Showing or hiding a widget only posts a layout request. Without running it, the old
        // position would be read and a button that moves would go unnoticed.
        QApplication::processEvents();
        return view.submitButton()->mapTo(&view, QPoint()).y();
    };
    // Signing in, the registration lines take no room: the button follows the password.
    const QLineEdit* password = view.passwordField();
    // Both y() values are relative to a parent, so the sum holds while field and button share one.
    // A field at 100 that is 34 high puts the button at 156.
    QCOMPARE(view.submitButton()->y(), password->y() + password->height() + 22);

    view.setRegistering(true);
    view.passwordField()->setText(QStringLiteral("secret-one"));
    // An empty confirmation is not yet a mismatch: the warning waits until something is typed
    // there.
    QVERIFY(view.mismatchWarning()->isHidden());
    // The reference position, taken in registration mode with the warning hidden. Both later
    // measurements must equal it.
    const int top = buttonTop();
    // Real key presses, so the warning has to follow the typing. "secret-" is the start of
    // "secret-one" and still counts as a mismatch.
    QTest::keyClicks(view.confirmationField(), QStringLiteral("secret-"));
    QVERIFY(view.mismatchWarning()->isVisible());
    QCOMPARE(view.mismatchWarning()->text(), QStringLiteral("Passwords do not match."));
    QCOMPARE(view.mismatchWarning()->textFormat(), Qt::PlainText);
    // The warning's line is there before it shows and after it hides: nothing moves.
    QCOMPARE(buttonTop(), top);
    QVERIFY(saveScreenshots(view, QStringLiteral("login-mismatch")));
    QTest::keyClicks(view.confirmationField(), QStringLiteral("one"));
    QVERIFY(view.mismatchWarning()->isHidden());
    QCOMPARE(buttonTop(), top);
    // The warning and the rule part here: with an empty confirmation there is nothing to warn
    // about, but the form still cannot be sent.
    view.confirmationField()->clear();
    QVERIFY(view.mismatchWarning()->isHidden());
    QVERIFY(!view.submitButton()->isEnabled());

    view.setRegistering(false);
    // Back in sign-in mode the room kept for the registration lines has to be given up again,
    // which restores the gap of 22.
    QCOMPARE(buttonTop() - password->mapTo(&view, QPoint()).y(), password->height() + 22);
}

void TestLoginView::buttonFollowsTheRules() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.show();
    QVERIFY(!view.submitButton()->isEnabled());
    // Three spaces trim to an empty username, so the button stays off although the password is
    // filled.
    QTest::keyClicks(view.usernameField(), QStringLiteral("   "));
    QTest::keyClicks(view.passwordField(), QStringLiteral("p"));
    QVERIFY(!view.submitButton()->isEnabled());
    // The field now holds "   bob", which counts as "bob" once trimmed, and one letter is password
    // enough for signing in.
    QTest::keyClicks(view.usernameField(), QStringLiteral("bob"));
    QVERIFY(view.submitButton()->isEnabled());
    view.setRegistering(true);
    // Changing the mode has emptied the password, and a single "p" would be too short for
    // registering anyway.
    QVERIFY(!view.submitButton()->isEnabled());
}

void TestLoginView::returnSubmitsOnlyFromPasswordFields() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.show();
    int attempts = 0;
    // The signal comes for both edges of the busy state. Counting only the rise gives one count
    // per attempt.
    connect(harness.store.get(), &Store::busyChanged, this, [&] {
        if (harness.store->busy())
            ++attempts;
    });
    // The form is made complete first. Otherwise Return could fail to submit because of the rules,
    // and the test would say nothing about the fields.
    view.setRegistering(true);
    view.displayNameField()->setText(QStringLiteral("Alice"));
    view.usernameField()->setText(QStringLiteral("alice"));
    view.passwordField()->setText(QStringLiteral("password-1"));
    view.confirmationField()->setText(QStringLiteral("password-1"));
    QTest::keyClick(view.displayNameField(), Qt::Key_Return);
    QTest::keyClick(view.usernameField(), Qt::Key_Return);
    // Gives the event loop a turn, so that a submission merely queued by Return would be counted
    // before the check for zero.
    QTest::qWait(0);
    QCOMPARE(attempts, 0);
    QCOMPARE(view.passwordField()->text(), QStringLiteral("password-1"));

    QTest::keyClick(view.confirmationField(), Qt::Key_Return);
    QTRY_COMPARE(attempts, 1);
    QTRY_COMPARE(view.confirmationField()->text(), QString());
}

void TestLoginView::modePickerKeysFollowTheLayoutDirection() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.show();
    SegmentedControl* picker = view.modePicker();
    QTest::keyClick(picker, Qt::Key_Right);
    QVERIFY(view.form().registering);
    QTest::keyClick(picker, Qt::Key_Left);
    QVERIFY(!view.form().registering);

    // Right to left, Register lies to the left of Sign in.
    view.setLayoutDirection(Qt::RightToLeft);
    // Indexes keep their meaning when the layout is mirrored, only the rectangles swap sides:
    // segment 1 is still Register. The arrow keys follow what is seen, so Left now leads to it.
    QVERIFY(picker->segmentRect(1).right() < picker->segmentRect(0).left());
    QTest::keyClick(picker, Qt::Key_Left);
    QVERIFY(view.form().registering);
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center());
    QVERIFY(!view.form().registering);
}

void TestLoginView::failedSignInKeepsUsernameAndEmptiesPasswords() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.show();
    // The spaces around the name are there for the end of the test: the field must keep them, as
    // trimming concerns only what is submitted.
    view.usernameField()->setText(QStringLiteral("  alice  "));
    view.passwordField()->setText(QStringLiteral("wrong"));

    // Return in the password field submits. While the store is busy the button and the mode
    // picker are off and the spinner turns; the fields stay editable. (Recorded as it
    // happens: a refused connection ends the attempt within a turn or two of the event loop.)
    struct Busy {
        bool submitEnabled;
        bool spinning;
        bool pickerEnabled;
        bool fieldsEnabled;
    };
    std::optional<Busy> whileBusy;
    // Connected after the view is built. Qt calls slots in the order of connection, so what the
    // view itself does on this signal is in place when the state is recorded. Only the first busy
    // moment is kept.
    connect(harness.store.get(), &Store::busyChanged, this, [&] {
        if (harness.store->busy() && !whileBusy)
            whileBusy = Busy{view.submitButton()->isEnabled(), view.submitButton()->isBusy(),
                             view.modePicker()->isEnabled(), view.usernameField()->isEnabled()};
    });
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    QTRY_VERIFY(whileBusy);
    QVERIFY(!whileBusy->submitEnabled);
    QVERIFY(whileBusy->spinning);
    QVERIFY(!whileBusy->pickerEnabled);
    QVERIFY(whileBusy->fieldsEnabled);

    QTRY_VERIFY_WITH_TIMEOUT(!harness.store->busy(), 20000);
    QVERIFY(harness.store->error());
    QVERIFY(!harness.store->user());
    // Retried, because the fields may be emptied a little after the store stops being busy.
    QTRY_COMPARE(view.passwordField()->text(), QString());
    QCOMPARE(view.usernameField()->text(), QStringLiteral("  alice  "));
    QVERIFY(!view.submitButton()->isBusy());
    QVERIFY(view.modePicker()->isEnabled());
}

// Tries both sides of the limit: 759 is compact, 760 is not. The wide case uses 1280, so each half
// should be 640, give or take 2.
void TestLoginView::compactBelow760() {
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.resize(1280, 820);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.isCompact());
    QVERIFY(view.brandingPanel()->isVisible());
    QVERIFY(view.productTitle()->isVisible());
    QVERIFY(view.formLogo()->isHidden());
    // The branding panel and the form column share the width.
    QVERIFY(qAbs(view.brandingPanel()->width() - 640) <= 2);
    QVERIFY(saveScreenshots(view, QStringLiteral("login-wide")));

    view.resize(759, 820);
    // Retried, since the switch of layout may need a turn of the event loop after the resize.
    QTRY_VERIFY(view.isCompact());
    QVERIFY(view.brandingPanel()->isHidden());
    QVERIFY(view.productTitle()->isHidden());
    // Checked by itself, because a logo widget can be visible, and even keep to its size limits,
    // with no picture in it.
    QVERIFY(!LoginView::brandLogo().isNull());
    QVERIFY(view.formLogo()->isVisible());
    QVERIFY(view.formLogo()->width() <= 320 && view.formLogo()->height() <= 128);
    QCOMPARE(view.formLogo()->accessibleName(), QStringLiteral("Nerio"));
    QVERIFY(saveScreenshots(view, QStringLiteral("login-compact")));

    view.resize(760, 820);
    QTRY_VERIFY(!view.isCompact());
    QVERIFY(view.brandingPanel()->isVisible());

    // Narrow and short: the form scrolls instead of being squeezed.
    view.resize(360, 480);
    QTRY_VERIFY(view.isCompact());
    // The whole form does not fit in 360 by 480. A layout that squeezed it would show up as a
    // field lower than 30.
    QVERIFY(view.usernameField()->height() >= 30);
}

void TestLoginView::submitLabelIsWhite_data() {
    QTest::addColumn<ColorScheme>("scheme");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("light, enabled") << ColorScheme::Light << true;
    QTest::newRow("light, disabled") << ColorScheme::Light << false;
    QTest::newRow("dark, enabled") << ColorScheme::Dark << true;
    QTest::newRow("dark, disabled") << ColorScheme::Dark << false;
}

// Judges the pixels actually drawn, because a palette or style sheet would not show how a style
// paints a disabled label.
void TestLoginView::submitLabelIsWhite() {
    QFETCH(ColorScheme, scheme);
    QFETCH(bool, enabled);
    QApplication::setPalette(paletteFor(scheme));
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.resize(1000, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // With the fields left empty the rules keep the button off, which is how the disabled rows get
    // their state.
    if (enabled) {
        view.usernameField()->setText(QStringLiteral("alice"));
        view.passwordField()->setText(QStringLiteral("secret"));
    }
    ProminentButton* button = view.submitButton();
    QCOMPARE(button->isEnabled(), enabled);

    // Inside the button's rounded edge: its fill where the label is not, and the label.
    const QRect inner =
        QRect(button->mapTo(&view, QPoint()), button->size()).adjusted(6, 6, -6, -6);
    // The rectangle is in widget coordinates and copy() counts image pixels, so the two agree at a
    // device pixel ratio of 1.
    const QImage pixels = view.grab().toImage().copy(inner);
    // The left edge at half height, a spot clear of the centred label, stands for the fill that
    // the rest is compared with.
    const QColor fill = pixels.pixelColor(0, pixels.height() / 2);
    // Makes sure the sample is the blue fill and not the background. With red at 40, a blue of 120
    // passes and one of 100 does not.
    QVERIFY2(fill.blue() > fill.red() + 60, qPrintable(fill.name()));
    int lightest = 0;
    qreal darkest = 1;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor pixel = pixels.pixelColor(x, y);
            // A pixel is as white as its weakest channel: (255, 255, 0) counts as 0, (250, 248,
            // 246) as 246. The fill or a tinted label cannot pass for white this way.
            lightest = qMax(lightest, qMin(pixel.red(), qMin(pixel.green(), pixel.blue())));
            darkest = qMin(darkest, test::wcagLuminance(pixel));
        }
    }
    // White glyphs only lighten the fill; dark ones would darken it.
    QVERIFY2(lightest >= 245, qPrintable(QString::number(lightest)));
    // Smoothed glyph edges lie between the fill and white, so none should be darker than the fill.
    // The 0.01 allows for rounding: a fill of 0.20 accepts 0.19.
    QVERIFY2(darkest >= test::wcagLuminance(fill) - 0.01, qPrintable(QString::number(darkest)));
}

void TestLoginView::placeholdersAreReadable_data() {
    QTest::addColumn<ColorScheme>("scheme");
    QTest::newRow("light") << ColorScheme::Light;
    QTest::newRow("dark") << ColorScheme::Dark;
}

void TestLoginView::placeholdersAreReadable() {
    QFETCH(ColorScheme, scheme);
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.show();
    // The scheme changes while the screen is on show, as when the desktop's theme changes.
    QApplication::setPalette(paletteFor(scheme));
    QApplication::processEvents();
    // Includes the two fields that are hidden while signing in. Their palettes can be read without
    // showing them.
    for (QLineEdit* field : {view.displayNameField(), view.usernameField(), view.passwordField(),
                             view.confirmationField()}) {
        const QPalette palette = field->palette();
        // Proves that the field has taken up the new scheme. Without it the dark row could pass on
        // colours left from the light one.
        QCOMPARE(colorSchemeOf(palette), scheme);
        const qreal ratio =
            wcagContrast(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base));
        // 4.5 to 1 is the WCAG AA minimum for text of normal size. The placeholder has to land
        // between that and the contrast of typed text.
        QVERIFY2(ratio >= 4.5,
                 qPrintable(field->placeholderText() + u' ' + QString::number(ratio)));
        // Still a placeholder: fainter than typed text.
        QVERIFY(ratio < wcagContrast(palette.color(QPalette::Text), palette.color(QPalette::Base)));
    }
}

void TestLoginView::caretStartsInUsername() {
    ShellHarness harness(nowhere());
    RootView root(*harness.store, harness.screens());
    root.resize(1000, 700);
    root.show();
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // caret checks below need this.
    QVERIFY(QTest::qWaitForWindowActive(&root));
    QCOMPARE(root.page(), RootView::Page::Blank);

    // At launch, once the restore found no session.
    QCoro::waitFor(harness.store->restore());
    QTRY_COMPARE(root.page(), RootView::Page::SignIn);
    auto* login = qobject_cast<LoginView*>(root.screen());
    QVERIFY(login);
    QTRY_COMPARE(QApplication::focusWidget(), login->usernameField());
    // The keys go to whatever has the focus, not to a named field, so the text arriving in
    // Username shows where the caret really is.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("alice"));
    QCOMPARE(login->usernameField()->text(), QStringLiteral("alice"));
}

void TestLoginView::errorAlertLooksLikeADesktopAlert() {
    // Under a style that would put stock icons on the buttons.
    QApplication::setStyle(new IconButtonsStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    ShellHarness harness(nowhere());
    LoginView view(*harness.store);
    view.resize(1000, 700);
    ErrorAlert alert(*harness.store, &view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString text = QStringLiteral(
        "Keychain error (-25291): No keyring service is available. Sign in again once the "
        "desktop's keyring runs.");
    // Setting the store's error is all it takes: the alert opens its box in response, so box() is
    // asked only afterwards.
    harness.store->setError(text);
    QMessageBox* box = alert.box();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    QVERIFY(ok);
    // The style asks for icons on dialog buttons, so a null icon means that the alert itself keeps
    // them off.
    QVERIFY(ok->icon().isNull());

    // The message wraps at a readable width, not at the width of the title.
    auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // The label is found by the object name that Qt gives it inside QMessageBox. It is null if the
    // message is not set as the informative text.
    QVERIFY(message);
    const QFontMetrics metrics = message->fontMetrics();
    // The lower bound is 40 times the width of an "x": 280 pixels if one takes 7. The next two
    // checks demand a width below that of the text on one line, and a height of at least two
    // lines.
    QVERIFY2(message->width() >= metrics.horizontalAdvance(QStringLiteral("x")) * 40,
             qPrintable(QString::number(message->width())));
    QVERIFY(message->width() < metrics.horizontalAdvance(text));
    QVERIFY(message->height() >= 2 * metrics.lineSpacing());
    QVERIFY(saveScreenshots(*box, QStringLiteral("login-alert")));

    harness.store->setError(std::nullopt);
    // The style is application-wide and cleanup() resets only the palette, so it is put back here.
    // setStyle also deletes the style it replaces, so no pointer to that one may be kept.
    QApplication::setStyle(QStringLiteral("Fusion"));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestLoginView)
#include "test_login_view.moc"
