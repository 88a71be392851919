/*
 * Builds the sign-in and registration screen and keeps it in step with the store. One set of
 * fields serves both modes, and m_registering decides which rows and texts show. Edits in the
 * fields and busy changes of the store lead to refresh(), which works out visibility and enabled
 * states afresh from form(). Enter and the button lead to signIn(), which checks a snapshot of the
 * form and gives it to the store in a task. The event handlers fit the same widgets to the width,
 * the language and the palette.
 */
#include "login_view.h"

#include "controls/appearance.h"
#include "controls/prominent_button.h"
#include "controls/segmented_control.h"
#include "services/localization.h"
#include "services/tasks.h"
#include "store/store.h"
#include "controls/table_text.h"
#include "controls/thin_scroller.h"
#include "controls/typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

namespace nerio {

namespace {

constexpr int widePadding = 64;
constexpr int compactPadding = 24;
// An upper limit in device-independent pixels, not a size to fill: logoLabel() leaves a smaller
// picture at its own size.
const QSize logoBox(320, 128);

QColor systemIndigo(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(94, 92, 230) : QColor(88, 86, 214);
}

QColor systemRed(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // Leading, so that a right-to-left layout mirrors it.
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    return label;
}

// The logo, fitted into the logo box with its aspect kept; hidden when there is none.
QLabel* logoLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    const QImage logo = LoginView::brandLogo();
    if (logo.isNull()) {
        // Hidden explicitly, so showing the parent later does not bring the empty label back.
        label->hide();
        return label;
    }
    // A 1000 × 200 logo becomes 320 × 64. A 100 × 40 one would grow to 320 × 128, and boundedTo()
    // brings it back to 100 × 40, so it is not blurred by enlarging.
    const QSize fitted = logo.size().scaled(logoBox, Qt::KeepAspectRatio).boundedTo(logo.size());
    const qreal ratio = label->devicePixelRatioF();
    // Scaled to device pixels: at a ratio of 2, a fitted size of 320 × 64 needs 640 × 128 pixels.
    // Premultiplied alpha keeps the smoothing from bleeding the colour of transparent pixels into
    // the logo's edges.
    QPixmap pixmap = QPixmap::fromImage(
        logo.convertToFormat(QImage::Format_ARGB32_Premultiplied)
            .scaled(fitted * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Without the ratio the pixmap would count as 640 × 128 layout units in that case, and the
    // fixed size below would crop it.
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(fitted);
    label->setAccessibleName(tableText(u"Nerio"));
    return label;
}

QLineEdit* field(QWidget* parent, QLineEdit::EchoMode echo = QLineEdit::Normal) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(echo);
    edit->setMinimumHeight(32);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This call replaces the whole set of hints, so hidden text is named again beside the hints
    // against storing, predicting and capitalising what is typed.
    if (echo != QLineEdit::Normal)
        edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                  Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    return edit;
}

// The gradient behind the branding panel: system blue at the leading top corner to indigo at
// the trailing bottom one.
class BrandingBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ColorScheme scheme = colorSchemeOf(palette());
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        const QRectF area = rect();
        // A 600 × 800 panel runs from (0, 0) to (600, 800), or from (600, 0) to (0, 800) when
        // mirrored. Direction and palette are read at each paint, so there are no stored colours
        // for applyColors() to update.
        QLinearGradient gradient(rightToLeft ? area.topRight() : area.topLeft(),
                                 rightToLeft ? area.bottomLeft() : area.bottomRight());
        gradient.setColorAt(0, systemBlue(scheme));
        gradient.setColorAt(1, systemIndigo(scheme));
        painter.fillRect(rect(), gradient);
    }
};

} // namespace

// Members are initialised in the order the header declares them, so m_branding has to stay
// declared before the three labels that take it as their parent.
LoginView::LoginView(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_branding(new BrandingBackground(this))
    , m_brandingLogo(logoLabel(m_branding))
    , m_brandingTitle(plainLabel(m_branding))
    , m_tagline(plainLabel(m_branding))
    , m_scroll(new QScrollArea(this))
    , m_column(nullptr)
    , m_formLogo(nullptr) {
    // Branding panel: logo, title and tagline at the top, in white.
    m_brandingTitle->setFont(systemFont(40, QFont::Bold));
    m_tagline->setFont(styleFont(TextStyle::Title2));
    m_tagline->setWordWrap(true);
    for (QLabel* label : {m_brandingTitle, m_tagline}) {
        QPalette white = label->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(white);
    }
    auto* branding = new QVBoxLayout(m_branding);
    branding->setContentsMargins(widePadding, widePadding, widePadding, widePadding);
    branding->setSpacing(24);
    branding->addWidget(m_brandingLogo, 0, Qt::AlignLeading);
    branding->addWidget(m_brandingTitle, 0, Qt::AlignLeading);
    branding->addWidget(m_tagline);
    branding->addStretch(1);
    m_branding->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The scrolling column: the logo (compact only) and the form, centred vertically while
    // they fit.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setSpacing(24);
    m_column->addStretch(1);
    m_formLogo = logoLabel(content);
    m_column->addWidget(m_formLogo, 0, Qt::AlignHCenter);
    auto* form = new QVBoxLayout;
    form->setSpacing(22);
    // Attached before buildForm() runs, because that method takes the controls' parent from the
    // layout, and a layout not yet attached has none.
    m_column->addLayout(form);
    buildForm(form);
    m_column->addStretch(1);

    // The scroll area takes ownership of the content here. Its layout is already in place, as
    // setWidget() requires.
    m_scroll->setWidget(content);
    // Lets the content grow to the viewport's height, which gives the two stretches spare room to
    // share. Once the form is taller, they shrink to nothing and the column scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    customScroll(m_scroll);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_branding, 1);
    row->addWidget(m_scroll, 1);

    connect(&m_store, &Store::busyChanged, this, &LoginView::refresh);

    // Called although m_compact is already false: resizeEvent() acts only on a change, so the wide
    // margins and visibility have to be set once here. It needs the controls from buildForm().
    setCompact(false);
    applyTexts();
    applyColors();
    refresh();
}

LoginView::~LoginView() = default;

// Creates the controls in reading order, which Tab follows too, as no other tab order is set.
// Texts are left to applyTexts() and row visibility to refresh() and setCompact(), since these
// change during the view's life.
void LoginView::buildForm(QVBoxLayout* form) {
    QWidget* owner = form->parentWidget();

    m_productTitle = plainLabel(owner);
    m_productTitle->setFont(styleFont(TextStyle::Title2, QFont::Bold));

    m_modePicker = new SegmentedControl(owner);
    connect(m_modePicker, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { setRegistering(index == 1); });

    m_heading = plainLabel(owner);
    m_heading->setFont(styleFont(TextStyle::LargeTitle, QFont::Bold));
    m_heading->setWordWrap(true);

    m_displayName = field(owner);
    m_username = field(owner);
    m_password = field(owner, QLineEdit::Password);
    m_confirmation = field(owner, QLineEdit::Password);
    for (QLineEdit* edit : {m_displayName, m_username, m_password, m_confirmation})
        connect(edit, &QLineEdit::textChanged, this, &LoginView::refresh);
    // Enter works even while the button is disabled, so signIn() makes the submit checks itself.
    connect(m_password, &QLineEdit::returnPressed, this, &LoginView::signIn);
    connect(m_confirmation, &QLineEdit::returnPressed, this, &LoginView::signIn);

    m_lengthHint = plainLabel(owner);
    m_lengthHint->setFont(styleFont(TextStyle::Caption));
    m_lengthHint->setWordWrap(true);
    m_mismatch = plainLabel(owner);
    m_mismatch->setFont(styleFont(TextStyle::Caption));
    m_mismatch->setWordWrap(true);

    m_submit = new ProminentButton(owner);
    connect(m_submit, &QAbstractButton::clicked, this, &LoginView::signIn);

    // The product name is Latin text: placing it, rather than aligning its text, puts it on
    // the leading side in a right-to-left layout too.
    form->addWidget(m_productTitle, 0, Qt::AlignLeading);
    // The element type is spelled out because the pointers are of different classes, from which no
    // common type can be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_modePicker, m_heading, m_displayName,
                                                           m_username, m_password, m_confirmation,
                                                           m_lengthHint, m_mismatch, m_submit})
        form->addWidget(widget);
}

// An animated file yields its first frame. A failed read gives a null image rather than an
// exception, and logoLabel() then hides its label.
QImage LoginView::brandLogo() {
    QImageReader reader(QStringLiteral(":/BrandLogo.gif"));
    reader.setAutoTransform(true);
    return reader.read();
}

LoginForm LoginView::form() const {
    // Values are matched by position and four of them are strings, so swapping two would still
    // compile. Hidden fields count too: a display name typed while registering stays in the
    // snapshot after a switch to signing in.
    return LoginForm{m_username->text(), m_password->text(), m_registering, m_confirmation->text(),
                     m_displayName->text()};
}

void LoginView::setRegistering(bool registering) {
    if (registering == m_registering)
        return;
    // Set before the picker is moved: if that emits currentIndexChanged, the nested call finds the
    // mode already equal and returns.
    m_registering = registering;
    m_modePicker->setCurrentIndex(registering ? 1 : 0);
    clearPasswords();
    applyTexts();
    // Clearing fields that are already empty emits no textChanged, so the rows need this explicit
    // update.
    refresh();
}

void LoginView::signIn() {
    // One copy serves both the check and the request. The fields stay editable while the store is
    // busy, and typing then does not alter what is sent.
    const LoginForm submitted = form();
    if (!submitted.canSubmit() || m_store.busy())
        return;
    Store* store = &m_store;
    startTask(
        this,
        [this, store, submitted]() -> QCoro::Task<> {
            co_await guarded(this, store->login(submitted.submittedUsername(), submitted.password,
                                                submitted.registering, submitted.displayName));
            clearPasswords();
        },
        ignoreErrors);
}

// Username and display name stay, so another attempt needs only the passwords again. Clearing a
// filled field runs refresh() through textChanged, also between these two calls, when one password
// may be empty and the other not.
void LoginView::clearPasswords() {
    m_password->clear();
    m_confirmation->clear();
}

void LoginView::refresh() {
    const LoginForm current = form();
    const bool busy = m_store.busy();
    m_displayName->setVisible(m_registering);
    m_confirmation->setVisible(m_registering);
    m_lengthHint->setVisible(m_registering);
    // While registering, the warning's line is kept when it is hidden, so that the form does
    // not move under the pointer as the confirmation is typed.
    QSizePolicy mismatchPolicy = m_mismatch->sizePolicy();
    // While signing in the flag is off, so the hidden warning leaves no gap above the button.
    mismatchPolicy.setRetainSizeWhenHidden(m_registering);
    m_mismatch->setSizePolicy(mismatchPolicy);
    m_mismatch->setVisible(current.confirmationMismatch());
    m_modePicker->setEnabled(!busy);
    // The same two conditions as in signIn(); change them together, or Enter and the button will
    // disagree.
    m_submit->setEnabled(!busy && current.canSubmit());
    m_submit->setBusy(busy);
}

void LoginView::applyTexts() {
    m_brandingTitle->setText(tableText(u"Nerio Messenger"));
    m_productTitle->setText(tableText(u"Nerio Messenger"));
    m_tagline->setText(localized(u"Your conversations. Your people."));
    // The order matters: index 0 means signing in and 1 registering, both in the picker's handler
    // and in setRegistering().
    m_modePicker->setSegments({localized(u"Sign in"), localized(u"Register")});
    m_heading->setText(m_registering ? localized(u"Create account") : localized(u"Welcome back"));
    m_displayName->setPlaceholderText(localized(u"Display name"));
    m_username->setPlaceholderText(localized(u"Username"));
    m_password->setPlaceholderText(localized(u"Password"));
    m_confirmation->setPlaceholderText(localized(u"Confirm password"));
    m_lengthHint->setText(localized(u"Use at least 8 characters."));
    m_mismatch->setText(localized(u"Passwords do not match."));
    m_submit->setLabel(m_registering ? localized(u"Create account") : localized(u"Sign in"));
    // Runs after the placeholders are set, since it copies them. They are the fields' only labels
    // and vanish once text is typed, so assistive technology gets the name separately.
    for (QLineEdit* edit : {m_displayName, m_username, m_password, m_confirmation})
        edit->setAccessibleName(edit->placeholderText());
}

// Reads the view's palette but writes only to the two labels, so it does not set off another
// PaletteChange on the view itself.
void LoginView::applyColors() {
    const ColorScheme scheme = colorSchemeOf(palette());
    QPalette hint = m_lengthHint->palette();
    hint.setColor(QPalette::WindowText, secondaryForeground(palette()));
    m_lengthHint->setPalette(hint);
    QPalette warning = m_mismatch->palette();
    warning.setColor(QPalette::WindowText, readableOnPalette(systemRed(scheme), palette()));
    m_mismatch->setPalette(warning);
}

void LoginView::setCompact(bool compact) {
    m_compact = compact;
    m_branding->setVisible(!compact);
    // Showing the label would undo the hide() in logoLabel(), hence the test for a missing
    // picture.
    m_formLogo->setVisible(compact && !m_formLogo->pixmap().isNull());
    m_productTitle->setVisible(!compact);
    const int padding = compact ? compactPadding : widePadding;
    m_column->setContentsMargins(padding, padding, padding, padding);
}

void LoginView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each sign-in screen is new when it shows, at launch and after a sign-out: the caret
    // starts in Username. Later shows (the window coming back) keep where the user was.
    if (!event->spontaneous() && !m_shown) {
        // Not reset afterwards: hiding and showing the same view again leaves the focus alone.
        m_shown = true;
        m_username->setFocus(Qt::OtherFocusReason);
    }
}

void LoginView::resizeEvent(QResizeEvent* event) {
    // A width of 759 is compact and 760 is wide. Acting only when the limit is crossed spares a
    // relayout at each step of a drag.
    const bool compact = width() < compactBelow;
    if (compact != m_compact)
        setCompact(compact);
    QWidget::resizeEvent(event);
}

void LoginView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    else if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

} // namespace nerio
