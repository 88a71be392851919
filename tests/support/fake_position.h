#pragma once

#include "platform/position_source.h"

#include <QByteArray>
#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTime>

namespace nerio {

// Position services fed with NMEA sentences the test writes, as a receiver on a serial line
// delivers them; or, while denied, services that answer every start with an access error, as
// a desktop does when the user refuses the location.
class NmeaPositionSource final : public PositionSource {
public:
    QGeoPositionInfoSource* createService(QObject* parent) override;

    // Services made from now on refuse (true) or read sentences (false, the default).
    void setDenied(bool denied) { m_denied = denied; }
    // How many services were made.
    int created() const { return m_created; }
    // The newest service, while it exists.
    QGeoPositionInfoSource* latest() const { return m_latest; }

    // Hands one sentence, with its line end, to the newest service; false when there is none
    // or it does not read sentences.
    bool feed(const QByteArray& sentence);
    // Feeds a fix at the coordinates (decimal degrees), one second after the previous one.
    bool feedFix(double latitude, double longitude);

    // A recommended-minimum sentence ("$GPRMC") with its checksum: a valid fix at the
    // coordinates, taken at `time` on 17 December 2026.
    static QByteArray fixSentence(double latitude, double longitude, QTime time);

private:
    bool m_denied = false;
    int m_created = 0;
    QTime m_clock{12, 0, 0};
    QPointer<QGeoPositionInfoSource> m_latest;
};

} // namespace nerio
