find_package(Qt6 6.4 REQUIRED COMPONENTS Gui DBus)
find_package(QCoro6 0.8 REQUIRED COMPONENTS DBus)

# These talk to the throw-away D-Bus session of scripts/test-session.
nerio_add_test(NAME test_notifier SOURCES test_notifier.cpp LIBS nerio_desktop nerio_test_fakes
    LABELS dbus)
nerio_add_test(NAME test_wake_monitor SOURCES test_wake_monitor.cpp LIBS nerio_desktop
    LABELS dbus)
nerio_add_test(NAME test_app_activity SOURCES test_app_activity.cpp LIBS nerio_desktop)
