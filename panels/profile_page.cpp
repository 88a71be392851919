/*
 * Shows and edits the signed-in user's picture, display name, username and about text. Edits stay
 * in the fields until save() hands a copy of the three texts to the store in an asynchronous task.
 * While that task runs, m_saving keeps a second save out; afterwards showSaved() brings the stored
 * account back into the fields that were not touched. The picture takes a separate path: a click
 * asks the store to change it, and the store's signals bring back the preview and the new avatar
 * path. refresh() derives the button state and the avatar's name from the fields and m_saving, so
 * it must run after either changes.
 */
#include "profile_page.h"

#include "panel_style.h"

#include "controls/avatar.h"
#include "controls/prominent_button.h"
#include "controls/symbols.h"
#include "services/localization.h"
#include "store/store.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace nerio {

namespace {

constexpr int badgeSide = 26;
// Close to the corner of the focus outline, which is 88 * 0.35 = 30.8, so the two shapes should
// change together.
constexpr qreal previewRadius = 31;
constexpr int fieldHeight = 32;
constexpr int bioMinimumLines = 3;
constexpr int bioMaximumLines = 5;

// What lies over the avatar: the picture being uploaded and the camera badge.
class AvatarOverlay : public QWidget {
public:
    explicit AvatarOverlay(AvatarButton* button)
        : QWidget(button)
        , m_button(button) {
        // Without this the overlay, which covers the whole button, would take the clicks meant for
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage& preview = m_button->preview();
        if (!preview.isNull()) {
            const QRectF frame(0, 0, AvatarButton::side, AvatarButton::side);
            QPainterPath clip;
            clip.addRoundedRect(frame, previewRadius, previewRadius);
            // The clip must end before the badge is drawn: the badge reaches into the corner that
            // the rounded clip cuts away, so it would lose its outer edge.
            painter.save();
            painter.setClipPath(clip);
            // Aspect fill: the picture covers the frame, centred, its overflow cut off.
            const QSizeF filled = QSizeF(preview.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
            // A 200x100 picture is scaled to 176x88 and starts at x = 44 - 88 = -44, so 44 units
            // are cut off on each side.
            const QRectF target(frame.center().x() - filled.width() / 2,
                                frame.center().y() - filled.height() / 2, filled.width(),
                                filled.height());
            painter.drawImage(target, preview);
            painter.restore();
        }
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        // Left to right the badge starts at 88 - 26 = 62 in both directions; right to left only x
        // changes, to 0.
        const QRectF badge(rightToLeft ? 0 : AvatarButton::side - badgeSide,
                           AvatarButton::side - badgeSide, badgeSide, badgeSide);
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemBlue(colorSchemeOf(palette())));
        painter.drawEllipse(badge);
        const qreal glyph = 12;
        paintSymbol(painter, u"camera.fill",
                    QRectF(badge.center().x() - glyph / 2, badge.center().y() - glyph / 2, glyph,
                           glyph),
                    Qt::white);
    }

private:
    AvatarButton* m_button;
};

QLineEdit* field(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setMinimumHeight(fieldHeight);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return edit;
}

// Gives an empty string while nobody is signed in, so callers need no check of their own.
QString userText(const Store& store, QStringView key) {
    return store.user() ? store.user()->string(key) : QString();
}

} // namespace

AvatarButton::AvatarButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_avatar(new Avatar(QString(), side, QString(), this))
    , m_overlay(new AvatarOverlay(this)) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->setGeometry(0, 0, side, side);
    // Siblings paint in stacking order, so the overlay has to stay above the avatar for the
    // preview and the badge to show.
    m_overlay->raise();
}

// The overlay reads the image through preview() when it paints, so storing it and asking for a
// repaint is enough. A null image uncovers the avatar again.
void AvatarButton::setPreview(const QImage& preview) {
    m_preview = preview;
    m_overlay->update();
}

void AvatarButton::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // Inset by half of the 2-wide pen, so the stroke is not cut at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), side * 0.35, side * 0.35);
}

ProfilePage::ProfilePage(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_avatarButton(new AvatarButton(this))
    , m_nameTitle(new TintedLabel(TextStyle::Headline, Tint::Primary, this))
    , m_name(field(this))
    , m_usernameTitle(new TintedLabel(TextStyle::Headline, Tint::Primary, this))
    , m_username(field(this))
    , m_bioTitle(new TintedLabel(TextStyle::Headline, Tint::Primary, this))
    , m_bio(new QPlainTextEdit(this))
    , m_save(new ProminentButton(this)) {
    // Tab moves on to the save button instead of typing a tab character.
    m_bio->setTabChangesFocus(true);
    m_bio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(m_avatarButton, 0, Qt::AlignLeading);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_nameTitle, m_name, m_usernameTitle, m_username, m_bioTitle, m_bio, m_save})
        column->addWidget(widget);
    // Takes the spare height, so the fields stay together at the top.
    column->addStretch(1);

    connect(m_avatarButton, &QAbstractButton::clicked, this, [this] { m_store.changeAvatar(); });
    connect(m_save, &QAbstractButton::clicked, this, &ProfilePage::save);
    connect(m_name, &QLineEdit::textChanged, this, &ProfilePage::refresh);
    connect(m_username, &QLineEdit::textChanged, this, &ProfilePage::refresh);
    connect(m_bio, &QPlainTextEdit::textChanged, this, &ProfilePage::fitBio);
    // With the page as context object, these connections end with the page while the store lives
    // on.
    connect(&m_store, &Store::userChanged, this, &ProfilePage::followUser);
    connect(&m_store, &Store::avatarPreviewChanged, this,
            [this] { m_avatarButton->setPreview(m_store.avatarPreview()); });

    // The signals report only later changes, so the current state is read once here. The text
    // fields stay empty until fill() is called.
    m_avatarButton->setPreview(m_store.avatarPreview());
    applyTexts();
    followUser();
    fitBio();
    refresh();
}

// Replaces unsaved typing. The change signals of the fields run refresh() and fitBio(), so neither
// is called here.
void ProfilePage::fill() {
    m_name->setText(userText(m_store, u"display_name"));
    m_username->setText(userText(m_store, u"username"));
    m_bio->setPlainText(userText(m_store, u"bio"));
}

// If " Ann " was sent and the server stored "Ann", a field still holding " Ann " changes to "Ann",
// while one that now holds " Ann B" is left alone.
void ProfilePage::showSaved(const QString& name, const QString& username, const QString& bio) {
    if (m_name->text() == name)
        m_name->setText(userText(m_store, u"display_name"));
    if (m_username->text() == username)
        m_username->setText(userText(m_store, u"username"));
    if (m_bio->toPlainText() == bio)
        m_bio->setPlainText(userText(m_store, u"bio"));
}

bool ProfilePage::canSave() const {
    return !m_saving && !m_username->text().isEmpty();
}

void ProfilePage::save() {
    if (!canSave())
        return;
    // Set before the task starts, so another click in the meantime is turned away by canSave().
    setSaving(true);
    const QPointer<ProfilePage> self(this);
    // The task may outlive the page, so it reaches the store through this pointer and not through
    // the page's member.
    Store* store = &m_store;
    store->perform([self, store, name = m_name->text(), username = m_username->text(),
                    bio = m_bio->toPlainText()]() -> QCoro::Task<> {
        // The failure is kept rather than handled in the catch block, so that the saving state is
        // reset on both outcomes before the exception goes on to whoever runs the task.
        std::exception_ptr failure;
        try {
            co_await store->saveProfile(name, username, bio);
        } catch (...) {
            failure = std::current_exception();
        }
        // The page may have been destroyed while the save was awaited; the pointer is null then
        // and only the failure is passed on.
        if (self) {
            self->setSaving(false);
            // The server trims the texts and may fill in an empty display name: show what it
            // stored. After a failure the typed texts stay for another try.
            if (!failure && store->user())
                self->showSaved(name, username, bio);
        }
        if (failure)
            std::rethrow_exception(failure);
    });
}

void ProfilePage::setSaving(bool saving) {
    m_saving = saving;
    refresh();
}

void ProfilePage::refresh() {
    m_save->setEnabled(canSave());
    m_save->setBusy(m_saving);
    // The placeholder letter follows the username while the display name is empty.
    const QString name = m_name->text();
    m_avatarButton->avatar()->setName(name.isEmpty() ? m_username->text() : name);
}

// Only the picture follows the account here. Writing the texts too would overwrite what is being
// typed each time the user changes.
void ProfilePage::followUser() {
    m_avatarButton->avatar()->setPath(userText(m_store, u"avatar_url"));
}

void ProfilePage::fitBio() {
    // The layout of a plain text edit reports its height in lines, not pixels, hence the
    // multiplication below. An empty text counts as one line and gets the height of three; nine
    // lines get the height of five and the rest scrolls.
    const int lines = std::clamp(
        int(m_bio->document()->documentLayout()->documentSize().height()), bioMinimumLines,
        bioMaximumLines);
    const QMargins margins = m_bio->contentsMargins();
    const int height = lines * m_bio->fontMetrics().lineSpacing() +
                       2 * int(m_bio->document()->documentMargin()) + margins.top() +
                       margins.bottom();
    m_bio->setFixedHeight(height);
}

void ProfilePage::applyTexts() {
    m_avatarButton->setToolTip(localized(u"Change photo"));
    m_avatarButton->setAccessibleName(localized(u"Change photo"));
    m_nameTitle->setText(localized(u"Display name"));
    m_name->setPlaceholderText(localized(u"Display name"));
    m_usernameTitle->setText(localized(u"Username"));
    m_username->setPlaceholderText(localized(u"Username"));
    m_bioTitle->setText(localized(u"About"));
    m_bio->setPlaceholderText(localized(u"About"));
    m_save->setLabel(localized(u"Save changes"));
    // Accessible names are copied from the placeholders, so these must be set first.
    for (QLineEdit* edit : {m_name, m_username})
        edit->setAccessibleName(edit->placeholderText());
    m_bio->setAccessibleName(m_bio->placeholderText());
}

void ProfilePage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    else if (event->type() == QEvent::FontChange)
        fitBio();
    QWidget::changeEvent(event);
}

} // namespace nerio
