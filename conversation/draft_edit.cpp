#include "draft_edit.h"

#include "controls/emoji_fonts.h"
#include "controls/table_text.h"
#include "controls/typography.h"
#include "store/store.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>

#include <algorithm>

namespace nerio {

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
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = toPlainText();
        if (text != m_store.draft())
            m_store.setDraft(text);
    });
    connect(&m_store, &Store::draftChanged, this, &DraftEdit::takeDraft);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &DraftEdit::fitHeight);
    fitHeight();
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
