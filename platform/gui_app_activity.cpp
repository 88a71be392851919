#include "gui_app_activity.h"

#include <QGuiApplication>

namespace nerio {

GuiAppActivity::GuiAppActivity(QObject* parent)
    : AppActivity(parent)
    , m_active(QGuiApplication::applicationState() == Qt::ApplicationActive) {
    Q_ASSERT(qGuiApp);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &GuiAppActivity::stateChanged);
}

bool GuiAppActivity::isActive() const {
    return m_active;
}

void GuiAppActivity::stateChanged(Qt::ApplicationState state) {
    // Inactive, hidden and suspended all count as not active: only crossing that line counts.
    const bool active = state == Qt::ApplicationActive;
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged(active);
}

} // namespace nerio
