/*
 * Builds the settings panel from a page list and a detail column. What is visible follows from
 * three values: the current page title, whether the panel is compact, and whether the detail was
 * asked for. Row clicks, the back control, new visits and width changes update these values and
 * then run updateLayout(), after showPage() when the page has to change. The profile page lives as
 * long as the panel, while the other pages are made when chosen and dropped when left. Signing out
 * and revoking a device share one confirmation slot, and the store is asked to act only after the
 * user confirms.
 */
#include "settings_view.h"

#include "about_view.h"
#include "confirmation.h"
#include "devices_page.h"
#include "display_pages.h"
#include "info_pages.h"
#include "outbox_view.h"
#include "profile_page.h"

#include "controls/divider.h"
#include "controls/symbol_view.h"
#include "controls/thin_scroller.h"
#include "services/app_settings.h"
#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace nerio {

namespace {

// The page rows' chevron: large enough for its thin stroke to show as strong as its colour
// (at 10 it stays a faint line whatever the colour).
constexpr qreal chevronSize = 13;

// The English titles are the page keys as well as the source texts for localized(): comparisons
// use them untranslated, so a language change never alters which page is current.
const QString myAccount = QStringLiteral("My account");
const QString notifications = QStringLiteral("Notifications");
const QString privacy = QStringLiteral("Privacy & Security");
const QString connectedDevices = QStringLiteral("Connected devices");
const QString outgoingQueue = QStringLiteral("Outgoing queue");
const QString appearance = QStringLiteral("Appearance");
const QString language = QStringLiteral("Language");
const QString aboutNerio = QStringLiteral("About Nerio");

constexpr int listWidth = 270;
constexpr int detailMaximumWidth = 720;

// Takes ownership of `content` through setWidget(), so callers may create it without a parent. Its
// layout must be in place before the call.
QScrollArea* scrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget(), which turns the widget's background filling on. With it and
    // the viewport's filling off, the colour painted by the panel shows through.
    content->setAutoFillBackground(false);
    customScroll(area);
    return area;
}

} // namespace

PageRow::PageRow(QString title, QWidget* parent)
    : RowButton(parent)
    , m_title(std::move(title))
    , m_label(new TintedLabel(TextStyle::Body, Tint::Primary, this))
    , m_chevron(new SymbolView(QStringLiteral("chevron.right"), chevronSize, this)) {
    m_label->setWordWrap(false);
    m_label->setText(localized(m_title));
    setAccessibleName(m_label->text());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 11, 12, 11);
    row->addWidget(m_label, 1);
    row->addWidget(m_chevron);
    // Label and chevron lie on top of the button, so they let the mouse through; otherwise they
    // would take the clicks meant for the row.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyColors();
}

void PageRow::setHighlighted(bool highlighted) {
    // updateLayout() sets this on every row each time it runs, so unchanged rows leave here
    // without being recoloured.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    applyColors();
}

void PageRow::applyColors() {
    QColor fill = systemBlue(colorSchemeOf(palette()));
    fill.setAlphaF(m_highlighted ? 0.1f : 0.0f);
    setFill(fill, 10);
    // The chevron tells that the row opens a page: in the secondary colour, readable on the
    // row's tint over the page and on the page.
    const QColor page = pageFill(colorSchemeOf(palette()));
    m_chevron->setColor(secondaryOn(palette(), {compositedOver(fill, page), page}));
}

void PageRow::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::PaletteChange:
        // Called directly, since setHighlighted() would return early with the state unchanged and
        // leave the old palette's colours.
        applyColors();
        break;
    case QEvent::LanguageChange:
        m_label->setText(localized(m_title));
        setAccessibleName(m_label->text());
        break;
    default:
        break;
    }
    RowButton::changeEvent(event);
}

const QStringList& SettingsView::pages() {
    static const QStringList titles{myAccount,     notifications, privacy,  connectedDevices,
                                    outgoingQueue, appearance,    language, aboutNerio};
    return titles;
}

SettingsView::SettingsView(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_page(myAccount)
    , m_list(new QWidget(this))
    , m_listLayout(new QVBoxLayout(m_list))
    , m_signOut(new RowButton(m_list))
    , m_signOutLabel(new TintedLabel(TextStyle::Body, Tint::Red, m_signOut))
    , m_divider(new Divider(this))
    , m_detail(nullptr)
    , m_detailColumn(nullptr)
    , m_back(nullptr)
    , m_backGlyph(nullptr)
    , m_profile(nullptr) {
    // The page list: the rows scroll, "Sign out" stays below them.
    auto* rows = new QWidget;
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    rowColumn->setSpacing(8);
    for (const QString& title : pages()) {
        auto* row = new PageRow(title, rows);
        // The title is captured by value, so the connection does not depend on the loop variable.
        connect(row, &QAbstractButton::clicked, this, [this, title] { choosePage(title); });
        rowColumn->addWidget(row);
        m_rows.append(row);
    }
    rowColumn->addStretch(1);
    m_listLayout->setSpacing(8);
    m_listLayout->addWidget(scrollArea(rows, m_list), 1);
    m_listLayout->addWidget(m_signOut);

    m_signOutLabel->setWordWrap(false);
    m_signOutLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* signOutRow = new QHBoxLayout(m_signOut);
    signOutRow->setContentsMargins(12, 11, 12, 11);
    signOutRow->addWidget(m_signOutLabel);
    m_signOut->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_signOut, &QAbstractButton::clicked, this, &SettingsView::confirmSignOut);

    // The page detail: the back control (compact only) and the page, at most 720 wide on the
    // leading side.
    auto* page = new QWidget;
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(0, 0, 0, 0);
    auto* pageColumn = new QWidget(page);
    pageColumn->setMaximumWidth(detailMaximumWidth);
    m_detailColumn = new QVBoxLayout(pageColumn);
    // The column takes the width first and the spacer gets only what is beyond the maximum: in a
    // page 1000 wide, the column is 720 and the remaining 280 stay empty.
    pageRow->addWidget(pageColumn, 1);
    pageRow->addStretch(0);
    m_detailColumn->setSpacing(22);
    m_back = new RowButton(pageColumn);
    m_back->setFixedSize(28, 28);
    m_backGlyph = new SymbolView(QStringLiteral("chevron.left"), 15, m_back);
    m_backGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* backRow = new QHBoxLayout(m_back);
    backRow->setContentsMargins(0, 0, 0, 0);
    backRow->addWidget(m_backGlyph, 0, Qt::AlignCenter);
    m_profile = new ProfilePage(store, pageColumn);
    m_detailColumn->addWidget(m_back, 0, Qt::AlignLeading);
    m_detailColumn->addWidget(m_profile);
    // Keeps short pages at the top; showPage() inserts its content before this stretch.
    m_detailColumn->addStretch(1);
    m_detail = scrollArea(page, this);
    connect(m_back, &QAbstractButton::clicked, this, &SettingsView::goBack);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(m_list);
    columns->addWidget(m_divider);
    columns->addWidget(m_detail, 1);

    applyTexts();
    applyColors();
    // Taken from the present width because resizeEvent() updates the layout only when the compact
    // state flips.
    m_compact = width() < compactBelow;
    showPage();
    updateLayout();
}

SettingsView::~SettingsView() = default;

// Returns null when no row has this English title.
PageRow* SettingsView::pageRow(const QString& title) const {
    for (PageRow* row : m_rows) {
        if (row->title() == title)
            return row;
    }
    return nullptr;
}

QAbstractButton* SettingsView::backButton() const {
    return m_back;
}

QWidget* SettingsView::pageContent() const {
    // m_content is null while the profile page is current, since that page is kept permanently and
    // never stored there.
    return m_content ? m_content.data() : static_cast<QWidget*>(m_profile);
}

void SettingsView::setPage(const QString& title) {
    if (title == m_page)
        return;
    m_page = title;
    showPage();
    updateLayout();
}

// The detail flag is set before the titles are compared: on a compact panel, a click on the row of
// the already current page must still open it, which setPage() would not do.
void SettingsView::choosePage(const QString& title) {
    m_showDetail = true;
    if (title != m_page) {
        m_page = title;
        showPage();
    }
    updateLayout();
}

// The page itself is kept, so choosing the same row again shows the same widget in the state it
// was left in.
void SettingsView::goBack() {
    m_showDetail = false;
    updateLayout();
}

// Sets the page directly instead of through setPage(), which would return early when "My account"
// is already current and leave a compact panel on the detail.
void SettingsView::startVisit() {
    m_showDetail = false;
    m_page = myAccount;
    m_profile->fill();
    showPage();
    updateLayout();
}

void SettingsView::showPage() {
    if (m_content) {
        // The old page may be the sender of what led here (the Connected devices link).
        m_content->hide();
        m_content->deleteLater();
        // Cleared by hand because deleteLater() only deletes the widget later, and until then the
        // QPointer would still point to the old page.
        m_content = nullptr;
    }
    m_profile->setVisible(m_page == myAccount);
    if (m_page == myAccount)
        return;
    m_content = makeContent(m_page);
    // The layout holds the back control at 0 and the profile at 1, so the new page goes in at 2,
    // ahead of the final stretch. Inserting it also gives the parentless widget its owner.
    m_detailColumn->insertWidget(m_detailColumn->indexOf(m_profile) + 1, m_content);
    m_content->show();
}

// Returns a new widget without a parent, which the caller must place in a layout. "My account"
// never gets here, as showPage() returns before the call.
QWidget* SettingsView::makeContent(const QString& page) {
    if (page == appearance)
        return new AppearancePage(AppSettings::shared());
    if (page == language)
        return new LanguagePage(AppSettings::shared());
    if (page == connectedDevices) {
        auto* devices = new DevicesPage(m_store);
        connect(devices, &DevicesPage::revokeRequested, this, &SettingsView::confirmRevoke);
        return devices;
    }
    if (page == outgoingQueue)
        return new OutboxView(m_store);
    if (page == aboutNerio)
        return new AboutNerioView;
    if (page == privacy) {
        auto* privacyPage = new PrivacyPage;
        // setPage() leaves the detail flag alone, so a compact panel stays on the detail and moves
        // straight to the devices page.
        connect(privacyPage, &PrivacyPage::devicesRequested, this,
                [this] { setPage(connectedDevices); });
        return privacyPage;
    }
    // The fallback: a title that matches none of the tests above also gives this page.
    return new NotificationsPage;
}

// Derives all visibility from m_compact and m_showDetail, so it can be run again at any time. A
// wide panel shows both sides whatever the flag says; a compact one shows exactly one, so the
// divider is hidden there.
void SettingsView::updateLayout() {
    const bool showList = !m_compact || !m_showDetail;
    const bool showDetail = !m_compact || m_showDetail;
    const int padding = m_compact ? 20 : 24;
    m_listLayout->setContentsMargins(padding, padding, padding, padding);
    if (m_compact) {
        // setFixedWidth() sets both the minimum and the maximum, so both are released here;
        // otherwise the compact list would stay 270 wide.
        m_list->setMinimumWidth(0);
        m_list->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_list->setFixedWidth(listWidth);
    }
    const int detailPadding = m_compact ? 20 : 36;
    m_detailColumn->setContentsMargins(detailPadding, detailPadding, detailPadding, detailPadding);
    m_back->setVisible(m_compact);
    for (PageRow* row : std::as_const(m_rows))
        row->setHighlighted(!m_compact && row->title() == m_page);
    m_list->setVisible(showList);
    m_divider->setVisible(showList && showDetail);
    m_detail->setVisible(showDetail);
}

void SettingsView::confirmSignOut() {
    // One pointer serves both questions, so a request made while either is open is ignored.
    if (m_confirmation)
        return;
    m_confirmation = new Confirmation(localized(u"Sign out?"), localized(u"Sign out"), this);
    // Captures the store and not the panel, so the task does not need the panel to exist while it
    // runs.
    connect(m_confirmation, &Confirmation::confirmed, this, [store = &m_store] {
        store->perform([store]() -> QCoro::Task<> { return store->logout(); });
    });
    // Cleared as soon as the dialog finishes, so a new question can open without waiting for the
    // dialog object to be destroyed.
    connect(m_confirmation, &QDialog::finished, this, [this] { m_confirmation = nullptr; });
    m_confirmation->open();
}

void SettingsView::confirmRevoke(const Row& device) {
    if (m_confirmation)
        return;
    m_deviceToRevoke = device;
    m_confirmation =
        new Confirmation(localized(u"Revoke this device?"), localized(u"Revoke device"), this);
    // Relies on confirmed() arriving before finished(), whose handler resets the device. Taking
    // the row out with exchange moves it into the task and makes a repeated confirmed() do
    // nothing.
    connect(m_confirmation, &Confirmation::confirmed, this, [this] {
        if (!m_deviceToRevoke)
            return;
        Store* store = &m_store;
        store->perform(
            [store, device = *std::exchange(m_deviceToRevoke, std::nullopt)]() -> QCoro::Task<> {
                return store->revokeDevice(device);
            });
    });
    connect(m_confirmation, &QDialog::finished, this, [this] {
        // Runs after a cancel too, so no device is left over for a later question.
        m_deviceToRevoke.reset();
        m_confirmation = nullptr;
    });
    m_confirmation->open();
}

void SettingsView::applyTexts() {
    m_signOutLabel->setText(localized(u"Sign out"));
    m_signOut->setAccessibleName(m_signOutLabel->text());
    // The back control shows only a glyph, so this name is its only text for assistive tools.
    m_back->setAccessibleName(localized(u"Settings"));
}

void SettingsView::applyColors() {
    m_backGlyph->setColor(primaryForeground(palette()));
}

void SettingsView::resizeEvent(QResizeEvent* event) {
    // Only crossing the limit changes the layout: 619 is compact, 620 is not.
    const bool compact = width() < compactBelow;
    if (compact != m_compact) {
        m_compact = compact;
        updateLayout();
    }
    QWidget::resizeEvent(event);
}

void SettingsView::showEvent(QShowEvent* event) {
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored, and do not start a visit. The flag is tested second so that such an event does not
    // use it up.
    if (!event->spontaneous() && std::exchange(m_newVisit, false))
        startVisit();
    QWidget::showEvent(event);
}

void SettingsView::hideEvent(QHideEvent* event) {
    // Only marks the next show as a new visit; the page and its content stay as they are until
    // then.
    if (!event->spontaneous())
        m_newVisit = true;
    QWidget::hideEvent(event);
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

void SettingsView::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::LanguageChange:
        applyTexts();
        break;
    case QEvent::PaletteChange:
        applyColors();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

} // namespace nerio
