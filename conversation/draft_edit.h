#pragma once

#include <QPlainTextEdit>

namespace nerio {

class Store;

// The composer's text field, bound both ways to the store's draft: typing writes the draft
// only when the text differs from it, and a change of the draft elsewhere (a conversation
// opened, an emoji appended, a sent text cleared) is written back only when it differs from
// the field's, so neither side echoes into the other and the cursor and undo history stay
// while typing. One to four lines high; longer text scrolls inside. The text reads in its own
// direction, as its message will in the bubble: Arabic from the right edge, Latin from the
// left, in either direction of the interface.
class DraftEdit final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int maximumLines = 4;

    explicit DraftEdit(Store& store, QWidget* parent = nullptr);

    // The lines of text in sight (1 to 4).
    int visibleLines() const { return m_lines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Reads `text`, the field's, in its own direction.
    void followTextDirection(QStringView text);
    void takeDraft();
    void fitHeight();

    Store& m_store;
    int m_lines = 1;
};

} // namespace nerio
