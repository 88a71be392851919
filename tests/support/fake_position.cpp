/*
 * Makes position services and feeds the newest one with NMEA text. feedFix() moves its own time
 * on, fixSentence() turns that time and the coordinates into a sentence, and feed() writes it to
 * the in-memory line the service reads from. While denied, createService() makes a service that
 * reports an access error instead, and feed() then returns false, as it does before a service
 * exists.
 */
#include "fake_position.h"

#include <QIODevice>
#include <QNmeaPositionInfoSource>

#include <cmath>

namespace nerio {

namespace {

// A serial line: what the test writes is read once, in order, by the service.
class SentenceLine final : public QIODevice {
public:
    explicit SentenceLine(QObject* parent)
        : QIODevice(parent) {
        // Unbuffered, so that QIODevice does not read ahead and unread bytes stay in m_pending.
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        // The base class counts bytes it holds itself, so both counts are needed.
        return m_pending.size() + QIODevice::bytesAvailable();
    }
    bool canReadLine() const override {
        return m_pending.contains('\n') || QIODevice::canReadLine();
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        const qint64 count = std::min<qint64>(size, m_pending.size());
        std::copy_n(m_pending.constData(), count, data);
        m_pending.remove(0, count);
        // Zero when nothing is pending, which on a sequential device means no data yet; -1 would
        // mean the end.
        return count;
    }

    qint64 writeData(const char* data, qint64 size) override {
        m_pending.append(data, size);
        // Emitted after the append, so a slot that reads straight away finds the new bytes.
        emit readyRead();
        return size;
    }

private:
    QByteArray m_pending;
};

// A service the user did not allow: every start and request ends in an access error.
class RefusedService final : public QGeoPositionInfoSource {
public:
    explicit RefusedService(QObject* parent)
        : QGeoPositionInfoSource(parent) {}

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return NoPositioningMethods; }
    int minimumUpdateInterval() const override { return 1000; }
    Error error() const override { return m_error; }

    void startUpdates() override { refuse(); }
    void stopUpdates() override {}
    void requestUpdate(int = 0) override { refuse(); }

private:
    void refuse() {
        // Stored before the signal, so error() already agrees when a slot asks.
        m_error = AccessError;
        emit errorOccurred(m_error);
    }

    Error m_error = NoError;
};

// Degrees as NMEA writes them: whole degrees, then minutes with six decimals.
QByteArray nmeaAngle(double degrees, int degreeDigits) {
    // The sign is dropped here, as the hemisphere letter in fixSentence() carries it. 52.5 with
    // two degree digits gives "5230.000000"; 13.25 with three gives "01315.000000". Padding the
    // minutes to nine characters keeps two digits before the point.
    const double magnitude = std::abs(degrees);
    const double whole = std::floor(magnitude);
    const double minutes = (magnitude - whole) * 60;
    return QByteArray::number(static_cast<int>(whole)).rightJustified(degreeDigits, '0') +
           QByteArray::number(minutes, 'f', 6).rightJustified(9, '0');
}

} // namespace

QGeoPositionInfoSource* NmeaPositionSource::createService(QObject* parent) {
    ++m_created;
    if (m_denied) {
        m_latest = new RefusedService(parent);
        return m_latest;
    }
    auto* service = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::RealTimeMode, parent);
    // The service is the line's parent, so the line lives as long as the service.
    service->setDevice(new SentenceLine(service));
    m_latest = service;
    return service;
}

bool NmeaPositionSource::feed(const QByteArray& sentence) {
    // Null both for a refusing service and for one already destroyed, since m_latest is a
    // QPointer.
    auto* service = qobject_cast<QNmeaPositionInfoSource*>(m_latest.data());
    if (!service)
        return false;
    return service->device()->write(sentence + "\r\n") == sentence.size() + 2;
}

bool NmeaPositionSource::feedFix(double latitude, double longitude) {
    // Moved on before use, so the first fix is taken at 12:00:01 and each has a time of its own.
    m_clock = m_clock.addSecs(1);
    return feed(fixSentence(latitude, longitude, m_clock));
}

QByteArray NmeaPositionSource::fixSentence(double latitude, double longitude, QTime time) {
    const QByteArray body = "GPRMC," + time.toString(u"hhmmss.zzz").toLatin1() + ",A," +
                            nmeaAngle(latitude, 2) + (latitude < 0 ? ",S," : ",N,") +
                            nmeaAngle(longitude, 3) + (longitude < 0 ? ",W," : ",E,") +
                            "0.0,0.0,171226,,,A";
    // NMEA's checksum is the XOR of the characters between '$' and '*', so both are added only
    // afterwards. It is written as two upper-case hex digits: 10 becomes "0A".
    char checksum = 0;
    for (const char c : body)
        checksum = static_cast<char>(checksum ^ c);
    return '$' + body + '*' +
           QByteArray::number(static_cast<uchar>(checksum), 16).rightJustified(2, '0').toUpper();
}

} // namespace nerio
