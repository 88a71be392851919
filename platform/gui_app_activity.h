#pragma once

#include "platform/app_activity.h"

namespace nerio {

// The application's activity as the GUI application reports it. Needs a QGuiApplication.
class GuiAppActivity final : public AppActivity {
    Q_OBJECT

public:
    explicit GuiAppActivity(QObject* parent = nullptr);

    bool isActive() const override;

private:
    void stateChanged(Qt::ApplicationState state);

    bool m_active;
};

} // namespace nerio
