# Files, voice notes and pictures: the interfaces the store depends on (open and save dialogs,
# voice-note playback and recording) in nerio_media, and their Qt implementations, which the
# application hands in, in nerio_media_qt.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets Multimedia)

add_library(nerio_media STATIC
    audio_player.h
    file_dialogs.h
    private_folder.cpp private_folder.h
    voice_recorder.cpp voice_recorder.h
)
nerio_target_defaults(nerio_media)
target_include_directories(nerio_media PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nerio_media PUBLIC nerio_core Qt6::Core)

add_library(nerio_media_qt STATIC
    qt_audio_player.cpp qt_audio_player.h
    qt_file_dialogs.cpp qt_file_dialogs.h
    qt_voice_recorder.cpp qt_voice_recorder.h
)
nerio_target_defaults(nerio_media_qt)
target_link_libraries(nerio_media_qt PUBLIC nerio_media Qt6::Widgets PRIVATE Qt6::Multimedia)
