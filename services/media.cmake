# Store-independent helpers for attachments, pictures and contact links: chosen-file size
# checks, picture previews, safe file names and the contact-link parser.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)

add_library(nerio_media_support STATIC
    chosen_file.cpp chosen_file.h
    contact_link.cpp contact_link.h
    image_preview.cpp image_preview.h
    safe_file_name.cpp safe_file_name.h
)
nerio_target_defaults(nerio_media_support)
target_link_libraries(nerio_media_support PUBLIC nerio_core Qt6::Gui)
