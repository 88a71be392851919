#include "main_window.h"

#include "controls/table_text.h"
#include "root_view.h"
#include "services/localization.h"
#include "store/store.h"
#include "workspace/workspace_view.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>

namespace nerio {

MainWindow::MainWindow(Store& store, ScreenDependencies screens, QWidget* parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_root(new RootView(store, screens, this))
    , m_newConversation(new QAction(this))
    , m_quit(new QAction(this)) {
    setObjectName(QStringLiteral("main"));
    setCentralWidget(m_root);
    m_root->setMinimumSize(minimumContentSize);
    resize(defaultSize);

    m_newConversation->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_newConversation->setShortcutContext(Qt::WindowShortcut);
    addAction(m_newConversation);
    connect(m_newConversation, &QAction::triggered, this,
            [this] {
                m_store.setSection(QStringLiteral("Contacts"));
                // The person goes on by typing whom to write to.
                if (auto* workspace = qobject_cast<WorkspaceView*>(m_root->screen()))
                    workspace->sectionPanel()->setFocus(Qt::ShortcutFocusReason);
            });
    // Ctrl+Q on every desktop, also where the platform theme names no quit key.
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    m_quit->setMenuRole(QAction::QuitRole);
    addAction(m_quit);
    connect(m_quit, &QAction::triggered, this, &MainWindow::quitRequested, Qt::QueuedConnection);

    applyTexts();
}

void MainWindow::addMenuBar() {
    if (m_fileMenu)
        return;
    m_fileMenu = menuBar()->addMenu(QString());
    m_fileMenu->addAction(m_newConversation);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_quit);
    applyTexts();
}

MainWindow::~MainWindow() = default;

void MainWindow::applyTexts() {
    setWindowTitle(tableText(u"Nerio Messenger"));
    if (m_fileMenu)
        m_fileMenu->setTitle(localized(u"File"));
    m_newConversation->setText(localized(u"New conversation"));
    m_quit->setText(localized(u"Quit"));
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QMainWindow::changeEvent(event);
}

} // namespace nerio
