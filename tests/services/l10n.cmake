nerio_add_test(NAME test_localization SOURCES test_localization.cpp LIBS nerio_l10n)
nerio_add_test(NAME test_app_settings SOURCES test_app_settings.cpp LIBS nerio_l10n)

# Every literal key the code passes to localized() or AppError has an entry for every
# language; scans the source tree when it runs.
nerio_add_test(NAME test_localization_coverage SOURCES test_localization_coverage.cpp
    LIBS nerio_l10n)
target_compile_definitions(test_localization_coverage PRIVATE
    NERIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
