#pragma once

#include "controls/screen_dependencies.h"

#include <QMainWindow>
#include <QMargins>

#include <optional>

class QAction;
class QMenu;

namespace nerio {

class RootView;
class Store;

// The application's one window ("main"): the root view as its content, 1280 × 820 when it
// first opens and never smaller than 360 × 480, and the File menu with its one command,
// New conversation (Ctrl+N, in this window only), which shows the Contacts section, and Quit.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize defaultSize{1280, 820};
    static constexpr QSize minimumContentSize{360, 480};

    // `store` and what `screens` refers to must outlive the window.
    MainWindow(Store& store, ScreenDependencies screens, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Puts the File menu into the window's menu bar (once). Building a menu bar loads the
    // style's pictures, so the application adds it after the window's first frame; the
    // commands and their keys work before.
    void addMenuBar();

    // The size the window first opens at on a screen whose available area is `area`, with a
    // frame of `frame` around it: the default size, made smaller where the whole window with
    // its frame would not fit the area, never below the least size.
    static QSize firstSize(QSize area, QMargins frame);
    // Gives the window its first size and place within `area` (the available geometry of its
    // screen: without panels and docks), with the frame it has now, or is expected to have.
    void fitInto(const QRect& area);

    RootView* rootView() const { return m_root; }
    QAction* newConversationAction() const { return m_newConversation; }
    QAction* quitAction() const { return m_quit; }

signals:
    // The Quit command was chosen.
    void quitRequested();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void applyTexts();
    QMargins frameNow() const;

    Store& m_store;
    RootView* m_root;
    QMenu* m_fileMenu = nullptr;
    QAction* m_newConversation;
    QAction* m_quit;
    bool m_fitted = false;
    // Until the desktop has put its frame around the first window: the frame expected then.
    std::optional<QMargins> m_provisionalFrame;
};

} // namespace nerio
