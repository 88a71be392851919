# Desktop services the store depends on: notifications, application activity, wake from sleep,
# and the call windows' interface.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui DBus)
find_package(QCoro6 0.8 REQUIRED COMPONENTS DBus)

add_library(nerio_desktop STATIC
    app_activity.h gui_app_activity.cpp gui_app_activity.h
    call_windows.h
    notifier.h freedesktop_notifier.cpp freedesktop_notifier.h
    wake_monitor.h logind_wake_monitor.cpp logind_wake_monitor.h
)
nerio_target_defaults(nerio_desktop)
target_include_directories(nerio_desktop PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_desktop
    PUBLIC nerio_core Qt6::Gui Qt6::DBus QCoro6::Core
    PRIVATE QCoro6::DBus)
