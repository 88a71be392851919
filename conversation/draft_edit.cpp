#include "draft_edit.h"

#include "controls/emoji_fonts.h"
#include "controls/table_text.h"
#include "controls/typography.h"
#include "store/store.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <algorithm>
#include <optional>

namespace nerio {

namespace {

// The direction of the first letter of `text` that has one (those inside isolated runs left
// aside); none for text of digits, marks, symbols and spaces only.
std::optional<Qt::LayoutDirection> readingDirection(QStringView text) {
    // The first strong letter outside isolated runs, as a paragraph's direction is found.
    int isolated = 0;
    const QList<uint> letters = text.toUcs4();
    for (const uint letter : letters) {
        switch (QChar::direction(char32_t(letter))) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolated;
            break;
        case QChar::DirPDI:
            isolated = std::max(0, isolated - 1);
            break;
        case QChar::DirL:
            if (isolated == 0)
                return Qt::LeftToRight;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolated == 0)
                return Qt::RightToLeft;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace

DraftEdit::DraftEdit(Store& store, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_store(store) {
    setFont(textFontWithEmoji(styleFont(TextStyle::Body)));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    setPlaceholderText(tableText(u"Write a message..."));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);

    setPlainText(m_store.draft());
    moveCursor(QTextCursor::End);
    followTextDirection(toPlainText());
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = toPlainText();
        followTextDirection(text);
        if (text != m_store.draft())
            m_store.setDraft(text);
    });
    connect(&m_store, &Store::draftChanged, this, &DraftEdit::takeDraft);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &DraftEdit::fitHeight);
    fitHeight();
}

void DraftEdit::followTextDirection(QStringView text) {
    // The draft reads as its message will in the bubble: in the direction of its first letter
    // that has one, whatever the window's, and from the edge it reads from. Until it has such
    // a letter, the caret stands where the placeholder begins.
    const Qt::LayoutDirection direction =
        readingDirection(text).value_or(layoutDirection());
    QTextOption option = document()->defaultTextOption();
    const Qt::Alignment alignment =
        (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    if (option.textDirection() == direction && option.alignment() == alignment)
        return;
    option.setTextDirection(direction);
    option.setAlignment(alignment);
    document()->setDefaultTextOption(option);
}

void DraftEdit::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        followTextDirection(toPlainText());
}

void DraftEdit::takeDraft() {
    const QString& draft = m_store.draft();
    if (draft == toPlainText())
        return;
    // Text appended to what the field shows (an emoji) keeps the cursor and the undo history.
    const QString shown = toPlainText();
    if (draft.startsWith(shown)) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(draft.mid(shown.size()));
        return;
    }
    // A sent message leaves from the front while the person types after it: the caret stays
    // in the text it was in.
    if (!draft.isEmpty() && shown.endsWith(draft)) {
        QTextCursor front(document());
        front.setPosition(int(shown.size() - draft.size()), QTextCursor::KeepAnchor);
        front.removeSelectedText();
        return;
    }
    setPlainText(draft);
    moveCursor(QTextCursor::End);
}

void DraftEdit::fitHeight() {
    // The plain text layout measures the document in lines, wrapped lines included.
    const int lines =
        std::clamp(int(document()->documentLayout()->documentSize().height()), 1, maximumLines);
    if (lines == m_lines && height() == sizeHint().height())
        return;
    m_lines = lines;
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

QSize DraftEdit::sizeHint() const {
    const int lineHeight = fontMetrics().lineSpacing();
    return {200, lineHeight * m_lines + 2 * frameWidth() + 4};
}

QSize DraftEdit::minimumSizeHint() const {
    return {40, sizeHint().height()};
}

} // namespace nerio
