/*
 * Shows the selected conversation's name above an otherwise bare page. The constructor and two
 * store signals all run followConversation(), which reads the selection and the list afresh, so
 * the order of the signals does not matter. The back button only clears the selection in the store
 * and does not touch the view itself.
 */
#include "conversation_placeholder.h"

#include "appearance.h"
#include "services/localization.h"
#include "store/store.h"
#include "symbol_view.h"
#include "typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace nerio {

ConversationPlaceholder::ConversationPlaceholder(Store& store, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_compact(compact)
    , m_back(new SymbolButton(QStringLiteral("chevron.left"), 17, this))
    , m_title(new QLabel(this)) {
    m_back->setFixedSize(36, 36);
    m_back->setCursor(Qt::PointingHandCursor);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(styleFont(TextStyle::Title2, QFont::Bold));
    // Ignored lets the layout make the title narrower than its text, so a long name does not force
    // a minimum width on the view.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    header->setSpacing(10);
    header->addWidget(m_back);
    header->addWidget(m_title, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(header);
    column->addStretch(1);

    connect(m_back, &QAbstractButton::clicked, this, [this] { m_store.setSelected(std::nullopt); });
    connect(&m_store, &Store::selectedChanged, this, &ConversationPlaceholder::followConversation);
    connect(&m_store, &Store::conversationsChanged, this,
            &ConversationPlaceholder::followConversation);
    // The signals report only later changes, so the present selection is read once here.
    followConversation();
    setCompact(compact);
    applyStyle();
}

void ConversationPlaceholder::setCompact(bool compact) {
    m_compact = compact;
    m_back->setVisible(compact);
}

void ConversationPlaceholder::followConversation() {
    const std::optional<qint64> selected = m_store.selected();
    // With nothing selected, the last title stays as it was.
    if (!selected)
        return;
    const QList<Row>& rows = m_store.conversations();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [id = *selected](const Row& r) { return r.id() == id; });
    // The selected id may not be in the list; a row holding just that id then lets Row::name()
    // supply the title.
    QJsonObject fallback{{QStringLiteral("id"), *selected}};
    m_title->setText(row != rows.end() ? row->name() : Row(fallback).name());
}

void ConversationPlaceholder::applyStyle() {
    m_back->setToolTip(localized(u"Back to chats"));
    m_back->setAccessibleName(localized(u"Back to chats"));
    m_back->setColor(systemBlue(colorSchemeOf(palette())));
}

void ConversationPlaceholder::changeEvent(QEvent* event) {
    // The button's colour comes from the palette and its texts from the language, so either change
    // needs applyStyle() again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        applyStyle();
    QWidget::changeEvent(event);
}

void ConversationPlaceholder::paintEvent(QPaintEvent*) {
    // The page colour is looked up at each paint, so applyStyle() need not refresh it.
    QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

} // namespace nerio
