/*
 * Shows the signed-in user's name above a sign-out button, centred by equal stretches. One
 * function writes both texts; it runs at construction, when the store's user changes and when the
 * language changes, so a new name and a new language arrive the same way. Signing out only starts
 * a task in the store.
 */
#include "workspace_placeholder.h"

#include "appearance.h"
#include "services/localization.h"
#include "store/store.h"
#include "typography.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace nerio {

WorkspacePlaceholder::WorkspacePlaceholder(Store& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_signedIn(new QLabel(this))
    , m_signOut(new QPushButton(this)) {
    m_signedIn->setTextFormat(Qt::PlainText);
    m_signedIn->setFont(styleFont(TextStyle::Title2, QFont::Bold));
    m_signedIn->setWordWrap(true);
    m_signedIn->setAlignment(Qt::AlignHCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(36, 36, 36, 36);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(m_signedIn);
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&m_store, &Store::userChanged, this, &WorkspacePlaceholder::applyTexts);
    connect(m_signOut, &QPushButton::clicked, this, [store = &m_store] {
        // Captures the store's address rather than this view, so the sign-out does not depend on
        // the view living until it is done.
        store->perform([store]() -> QCoro::Task<> { return store->logout(); });
    });
    applyTexts();
}

void WorkspacePlaceholder::applyTexts() {
    // With no user, %1 is filled with an empty string.
    const QString name = m_store.user() ? m_store.user()->name() : QString();
    m_signedIn->setText(localized(u"Signed in as %1").arg(name));
    m_signOut->setText(localized(u"Sign out"));
}

void WorkspacePlaceholder::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill(colorSchemeOf(palette())));
}

void WorkspacePlaceholder::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

} // namespace nerio
