#pragma once

#include <QDialog>

#include <functional>

class QPushButton;

namespace nerio {

class MapTileSource;
class PlaceLocator;
class PlaceMap;
class PositionSource;
class ProminentButton;

// The sheet in which the user picks a point on a map to send: the map, "My location", which
// returns the map to the device's last known position, and "Send", which hands the map's
// centre to the action the presenting view gave. The picker neither sends nor closes itself.
// Each picker starts from the default point and asks the position service anew.
class LocationPicker : public QDialog {
    Q_OBJECT

public:
    using Send = std::function<void(double latitude, double longitude)>;

    // `positions` and `tiles` must outlive the picker.
    LocationPicker(Send send, PositionSource& positions, MapTileSource& tiles,
                   QWidget* parent = nullptr);

    PlaceLocator& locator() const { return *m_locator; }
    PlaceMap& map() const { return *m_map; }
    QPushButton* myLocationButton() const { return m_myLocation; }
    ProminentButton* sendButton() const { return m_send; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    Send m_sendAction;
    PlaceLocator* m_locator;
    PlaceMap* m_map;
    QPushButton* m_myLocation;
    ProminentButton* m_send;
};

} // namespace nerio
