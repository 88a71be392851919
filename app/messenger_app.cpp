#include "messenger_app.h"

#include "display_settings.h"
#include "main_window.h"
#include "services/tasks.h"
#include "store/store.h"

namespace nerio {

MessengerApp::MessengerApp(Store& store, AppSettings& settings, ScreenDependencies screens,
                           QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_display(std::make_unique<DisplaySettings>(settings))
    , m_window(std::make_unique<MainWindow>(store, screens)) {
}

MessengerApp::~MessengerApp() = default;

void MessengerApp::start() {
    m_window->show();
    Store* store = &m_store;
    startTask(
        this, [store]() -> QCoro::Task<> { return store->restore(); }, ignoreErrors);
}

void MessengerApp::openLinks(const QStringList& arguments) {
    for (const QString& argument : arguments)
        openLink(QUrl(argument, QUrl::StrictMode));
}

void MessengerApp::openLink(const QUrl& url) {
    m_store.openContactLink(url);
}

} // namespace nerio
