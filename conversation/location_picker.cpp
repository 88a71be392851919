/*
 * Lays out a map above a bar with two buttons and passes the chosen coordinates to the action
 * given at construction. The locator is the link between them: the map is built on it, "My
 * location" asks it to centre on the user, and "Send" reads latitude and longitude from it at the
 * moment of the click. The button texts are set in retranslate(), which also runs after a language
 * change.
 */
#include "location_picker.h"

#include "controls/prominent_button.h"
#include "place_locator.h"
#include "place_map.h"
#include "services/localization.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace nerio {

namespace {

constexpr int minimumMapWidth = 520;
constexpr int minimumMapHeight = 420;
constexpr int barPadding = 16;

} // namespace

// The locator has to exist before the map, which is constructed with a reference to it.
LocationPicker::LocationPicker(Send send, PositionSource& positions, MapTileSource& tiles,
                               QWidget* parent)
    : QDialog(parent)
    , m_sendAction(std::move(send))
    , m_locator(new PlaceLocator(positions, this))
    , m_map(new PlaceMap(*m_locator, tiles, this))
    , m_myLocation(new QPushButton(this))
    , m_send(new ProminentButton(this)) {
    m_map->setMinimumSize(minimumMapWidth, minimumMapHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_map, 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    bar->addWidget(m_myLocation);
    bar->addStretch(1);
    bar->addWidget(m_send);
    layout->addLayout(bar);

    m_myLocation->setFlat(true);
    // A push button inside a dialog is auto-default unless told otherwise, so Return could trigger
    // it.
    m_myLocation->setAutoDefault(false);
    m_myLocation->setCursor(Qt::PointingHandCursor);
    m_send->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_send->setCursor(Qt::PointingHandCursor);

    connect(m_myLocation, &QPushButton::clicked, m_locator, &PlaceLocator::centerOnUser);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        // The action may close and delete the sheet: nothing of it is touched afterwards.
        const Send action = m_sendAction;
        // Calling an empty std::function throws, so without an action the click does nothing.
        if (action)
            action(m_locator->latitude(), m_locator->longitude());
    });
    retranslate();
    m_map->setFocus();
}

void LocationPicker::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void LocationPicker::retranslate() {
    m_myLocation->setText(localized(u"My location"));
    m_send->setLabel(localized(u"Send"));
}

} // namespace nerio
