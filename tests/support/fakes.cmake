# Fakes of the platform layer: a clock that tests move on by hand, and recording stand-ins for
# the desktop services.
add_library(nerio_test_fakes STATIC
    fake_clock.cpp fake_clock.h
    fake_desktop.cpp fake_desktop.h
    fake_notifier.cpp fake_notifier.h
)
nerio_target_defaults(nerio_test_fakes)
target_include_directories(nerio_test_fakes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_test_fakes PUBLIC nerio_clock nerio_desktop)
