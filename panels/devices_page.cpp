/*
 * Shows one row per registered device and passes on the wish to revoke one. Showing the page asks
 * the store to load; devicesChanged then brings the result to showDevices(), which rebuilds the
 * rows from nothing. A press on a row's button goes up as revokeRequested, from row to page to
 * whoever listens, and nothing here changes the device itself.
 */
#include "devices_page.h"

#include "panel_style.h"

#include "controls/symbol_view.h"
#include "services/localization.h"
#include "store/store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace nerio {

// A missing value, the string "1" or the number 2 gives false, so mayRevoke() then goes by the
// status alone.
bool isCurrentDevice(const Row& device) {
    const QJsonValue current = device.value().value(u"current");
    return current.isBool() ? current.toBool() : (current.isDouble() && current.toDouble() == 1);
}

bool mayRevoke(const Row& device) {
    return !isCurrentDevice(device) && device.value().value(u"status") == u"active"_qs;
}

QString deviceStatusLine(const Row& device) {
    return device.string(u"status") + u" \u00B7 "_qs + device.string(u"last_seen_at");
}

// The body reads m_device, since the parameter has been moved from by then. Whether there is a
// button is settled once, here; a changed status shows up through a new row.
DeviceRow::DeviceRow(Row device, QWidget* parent)
    : QWidget(parent)
    , m_device(std::move(device))
    , m_name(new TintedLabel(TextStyle::Headline, Tint::Primary, this))
    , m_status(new TintedLabel(TextStyle::Caption, Tint::Secondary, this)) {
    m_name->setText(m_device.name());
    m_status->setText(deviceStatusLine(m_device));

    auto* symbol = new SymbolView(QStringLiteral("desktopcomputer"), 22, this);
    symbol->setColor(systemBlue(colorSchemeOf(palette())));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(m_name);
    texts->addWidget(m_status);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    if (mayRevoke(m_device)) {
        m_revoke = new DestructiveButton(localized(u"Revoke device"), this);
        connect(m_revoke, &QPushButton::clicked, this,
                [this] { emit revokeRequested(m_device); });
        row->addWidget(m_revoke, 0, Qt::AlignVCenter);
    }
}

void DeviceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = systemBlue(colorSchemeOf(palette()));
    fill.setAlphaF(0.04f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// The symbol keeps the colour it was given, so a palette change sets it again. m_revoke is null in
// a row without a button, hence the test.
void DeviceRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        if (auto* symbol = findChild<SymbolView*>())
            symbol->setColor(systemBlue(colorSchemeOf(palette())));
    } else if (event->type() == QEvent::LanguageChange && m_revoke) {
        m_revoke->setText(localized(u"Revoke device"));
    }
    QWidget::changeEvent(event);
}

DevicesPage::DevicesPage(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(18);
    connect(&m_store, &Store::devicesChanged, this, &DevicesPage::showDevices);
    showDevices();
}

void DevicesPage::showDevices() {
    // Deleting a row also takes it out of the column layout. Pointers from an earlier rows() call
    // dangle after this.
    qDeleteAll(m_rows);
    m_rows.clear();
    for (const Row& device : m_store.devices()) {
        auto* row = new DeviceRow(device, this);
        connect(row, &DeviceRow::revokeRequested, this, &DevicesPage::revokeRequested);
        m_column->addWidget(row);
        m_rows.append(row);
    }
}

void DevicesPage::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, as when a minimised window is restored, and
    // does not load again.
    if (!event->spontaneous()) {
        Store* store = &m_store;
        store->perform([store]() -> QCoro::Task<> { return store->loadDevices(); });
    }
    QWidget::showEvent(event);
}

} // namespace nerio
