#include "main_window.h"

#include "controls/focus_ring.h"
#include "controls/screen_fit.h"
#include "controls/table_text.h"
#include "root_view.h"
#include "services/localization.h"
#include "store/store.h"
#include "workspace/workspace_view.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QShowEvent>
#include <QWindow>

namespace nerio {

MainWindow::MainWindow(Store& store, ScreenDependencies screens, QWidget* parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_root(new RootView(store, screens, this))
    , m_newConversation(new QAction(this))
    , m_quit(new QAction(this)) {
    setObjectName(QStringLiteral("main"));
    watchKeyboardFocus();
    setCentralWidget(m_root);
    m_root->setMinimumSize(minimumContentSize);
    resize(defaultSize);

    m_newConversation->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_newConversation->setShortcutContext(Qt::WindowShortcut);
    addAction(m_newConversation);
    connect(m_newConversation, &QAction::triggered, this, [this] {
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

QSize MainWindow::firstSize(QSize area, QMargins frame) {
    return boundedToRoom(defaultSize, contentRoom(area, frame)).expandedTo(minimumContentSize);
}

QMargins MainWindow::frameNow() const {
    return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void MainWindow::fitInto(const QRect& area) {
    const QMargins frame = windowFrame(*this).margins;
    resize(firstSize(area.size(), frame).expandedTo(minimumSizeHint()));
    // A window that would not lie wholly in the area where it stands (made smaller than it
    // wanted to be, or below a panel at the area's edge) opens in the middle of the area, frame
    // and all.
    const QRect whole = QRect(pos(), size()).marginsAdded(frame);
    if (!area.contains(whole)) {
        const QSize outer = size().grownBy(frame);
        move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
             area.top() + std::max(0, (area.height() - outer.height()) / 2));
    }
    m_fitted = true;
    if (frameNow().isNull())
        m_provisionalFrame = frame;
}

void MainWindow::showEvent(QShowEvent* event) {
    // The first showing, before the window reaches the screen.
    if (!event->spontaneous() && !m_fitted)
        fitInto(availableScreenArea(this));
    QMainWindow::showEvent(event);
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The desktop tells the size of its frame only once it has framed the window: fit again
    // with it, once, when it differs from the frame the window was fitted to.
    if (m_provisionalFrame && !frameNow().isNull() &&
        std::exchange(m_provisionalFrame, std::nullopt) != frameNow())
        fitInto(availableScreenArea(this));
}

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
