#pragma once

#include "platform/clock.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class QKeyEvent;

namespace nerio {

// One key held down, from the press that acted on it until it is really up.
//
// X11 delivers a held key as its press, then, for as long as it is held, release and press pairs
// a few milliseconds apart (Qt flags some of them as auto-repeats, most not), then the release.
// The key is up at a release that no press of the same key follows within `grace`; a press after
// that is a new one. Where the events carry the server's time, a press later than `grace` after
// the release is a new one even when the grace has not run out here yet (the application was
// busy). Events made without the server's time (by a program rather than a keyboard) are
// taken as they come: such a release is the key going up.
//
// Whatever acted on a key's real press starts one. Until the key is up, the key's events reach
// nobody in the application, wherever the keys have gone meanwhile, so that its repeats open,
// send and type nothing; then it tells released(). The key also counts as up when the
// application loses the keys (the release goes to another application), and when it is pressed
// again with neither a release before nor the auto-repeat flag (a release was lost).
class HeldKey final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds grace{50};

    // Holds `key`, just pressed; the grace runs on `clock`.
    HeldKey(int key, Clock& clock, QObject* parent = nullptr);
    ~HeldKey() override;

    // Holds `key`, just pressed, for `owner`: it ends with the owner, or goes once the key is up.
    static HeldKey& start(int key, Clock& clock, QObject& owner);

    int key() const { return m_key; }
    bool isDown() const { return m_down; }

    // Whether `event` is a key press that may act: one not flagged as an auto-repeat. (A key
    // held here sends its repeats to no one; a flagged one that arrives is a key's held
    // from before.)
    static bool isRealPress(const QKeyEvent& event);

signals:
    // The key is up; told once. The receiver may delete the sender.
    void released();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether `press`, of this key, is a new press rather than one of its repeats.
    bool isNewPress(const QKeyEvent& press) const;
    void up();

    int m_key;
    Clock& m_clock;
    bool m_down = true;
    std::optional<quint64> m_releasedAt; // a release waiting out the grace, and its time
    std::unique_ptr<Clock::Timer> m_grace;
};

} // namespace nerio
