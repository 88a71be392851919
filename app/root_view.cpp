#include "root_view.h"

#include "error_alert.h"
#include "incoming_call_sheet.h"
#include "login_view.h"
#include "store/store.h"
#include "workspace/workspace_view.h"

#include <QPainter>
#include <QStackedLayout>

namespace nerio {

namespace {

// Shown while a saved session is being restored: white, in either colour scheme.
class BlankPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

} // namespace

RootView::RootView(Store& store, ScreenDependencies screens, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_screens(screens)
    , m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_page = pageFor(m_store);
    m_screen = makeScreen(m_page);
    m_stack->addWidget(m_screen);

    connect(&m_store, &Store::userChanged, this, &RootView::follow);
    connect(&m_store, &Store::restoringChanged, this, &RootView::follow);

    // The alert and the sheet belong to the window the view is shown in.
    m_alert = new ErrorAlert(m_store, this);
    m_calls = new IncomingCallPresenter(m_store, this);
}

RootView::~RootView() = default;

RootView::Page RootView::pageFor(const Store& store) {
    if (store.user())
        return Page::Workspace;
    if (store.restoring())
        return Page::Blank;
    return Page::SignIn;
}

QWidget* RootView::makeScreen(Page page) {
    switch (page) {
    case Page::Workspace:
        return new WorkspaceView(m_store, m_screens, this);
    case Page::SignIn:
        return new LoginView(m_store, this);
    case Page::Blank:
        break;
    }
    return new BlankPage(this);
}

void RootView::follow() {
    const Page page = pageFor(m_store);
    if (page == m_page)
        return;
    m_page = page;
    QWidget* leaving = m_screen;
    m_screen = makeScreen(page);
    m_stack->addWidget(m_screen);
    m_stack->setCurrentWidget(m_screen);
    if (leaving) {
        // The store may be telling us from inside the leaving screen's own call chain.
        m_stack->removeWidget(leaving);
        leaving->hide();
        leaving->deleteLater();
    }
    emit pageChanged(page);
}

} // namespace nerio
