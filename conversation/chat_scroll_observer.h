#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractScrollArea;
class QWidget;

namespace nerio {

// Tells whether the visible part of a scroll area reaches to within 80 units of the end of
// its content. It reports after every change of the visible part (a scroll, a change of the
// visible area's size) and once on attaching, always one turn of the event loop later, equal
// values included. Growth of the content alone, which leaves the visible part where it was,
// is not reported. A report computed before detaching, before attaching elsewhere, or before
// a later change of the visible part, is dropped: only the newest place is told.
class ChatScrollObserver final : public QObject {
    Q_OBJECT

public:
    static constexpr int nearDistance = 80;

    using Report = std::function<void(bool nearBottom)>;

    explicit ChatScrollObserver(Report onChange = {}, QObject* parent = nullptr);
    ~ChatScrollObserver() override;

    // Later reports go to `onChange` only.
    void setOnChange(Report onChange);

    // Observes `area`; nothing when it already does.
    void attach(QAbstractScrollArea* area);
    void detach();
    QAbstractScrollArea* area() const { return m_area; }

    // Whether the visible part of `area` is near its end now.
    static bool nearBottom(const QAbstractScrollArea& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void publish();

    Report m_onChange;
    QPointer<QAbstractScrollArea> m_area;
    QPointer<QWidget> m_viewport;
    QMetaObject::Connection m_scrolled;
    quint64 m_attachment = 0; // counts attachments and detachments; stale reports differ
    quint64 m_published = 0;  // counts reports; one overtaken by a later change is dropped
};

} // namespace nerio
