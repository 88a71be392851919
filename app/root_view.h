#pragma once

#include "controls/screen_dependencies.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace nerio {

class ErrorAlert;
class IncomingCallPresenter;
class Store;

// The whole content of the window. It shows the workspace while a user is signed in, a blank
// white page while a saved session is being restored, and the sign-in screen otherwise; a
// screen that leaves is dropped with its state, so each one starts fresh when it returns. It
// also carries the application-wide error alert and the incoming-call sheet.
class RootView : public QWidget {
    Q_OBJECT

public:
    enum class Page { Blank, SignIn, Workspace };
    Q_ENUM(Page)

    // `store` and what `screens` refers to must outlive the view.
    RootView(Store& store, ScreenDependencies screens, QWidget* parent = nullptr);
    ~RootView() override;

    // The page the store's state asks for: the workspace as soon as a user is set, the blank
    // page while restoring, else sign-in.
    static Page pageFor(const Store& store);

    Page page() const { return m_page; }
    // The screen on show: a LoginView, the workspace, or the blank page.
    QWidget* screen() const { return m_screen; }

    const ErrorAlert& errorAlert() const { return *m_alert; }
    const IncomingCallPresenter& callPresenter() const { return *m_calls; }

signals:
    void pageChanged(nerio::RootView::Page page);

private:
    void follow();
    QWidget* makeScreen(Page page);

    Store& m_store;
    ScreenDependencies m_screens;
    QStackedLayout* m_stack;
    QPointer<QWidget> m_screen;
    Page m_page = Page::Blank;
    ErrorAlert* m_alert = nullptr;
    IncomingCallPresenter* m_calls = nullptr;
};

} // namespace nerio
