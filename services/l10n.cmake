# Localisation: the translation catalog, the per-language string tables, the text helpers
# and the shared user settings.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NERIO_ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)

add_library(nerio_l10n STATIC
    app_settings.cpp app_settings.h
    localization.cpp localization.h
)
nerio_target_defaults(nerio_l10n)
target_link_libraries(nerio_l10n PUBLIC nerio_core Qt6::Core PRIVATE PkgConfig::NERIO_ICU)

# The languages that have a string table of their own (English reads its keys as they are).
set(NERIO_STRING_TABLES ru uz kk tr de fr es pt ar hi zh)
set(nerio_l10n_resource_files Translations.json ProjectsTranslations.json)
foreach(code IN LISTS NERIO_STRING_TABLES)
    list(APPEND nerio_l10n_resource_files strings/${code}.json)
endforeach()
set(nerio_l10n_resource_paths)
foreach(file IN LISTS nerio_l10n_resource_files)
    list(APPEND nerio_l10n_resource_paths ${PROJECT_SOURCE_DIR}/resources/${file})
endforeach()
qt_add_resources(nerio_l10n nerio_l10n_resources
    PREFIX "/"
    BASE ${PROJECT_SOURCE_DIR}/resources
    FILES ${nerio_l10n_resource_paths}
)
