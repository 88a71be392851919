find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Multimedia)

nerio_add_test(NAME test_private_folder SOURCES test_private_folder.cpp LIBS nerio_media)
# These two run a private PulseAudio server (tests/support/audio_session.h). GStreamer's
# libraries are built without frame pointers: the slow unwinder lets the leak checker see that
# the few bytes GLib keeps for the whole run are GLib's.
nerio_add_test(NAME test_voice_recorder SOURCES test_voice_recorder.cpp
    LIBS nerio_media_qt nerio_test_fakes Qt6::Multimedia
    ENVIRONMENT ASAN_OPTIONS=fast_unwind_on_malloc=0)
nerio_add_test(NAME test_voice_recorder_no_microphone SOURCES test_voice_recorder_no_microphone.cpp
    LIBS nerio_media_qt Qt6::Multimedia
    ENVIRONMENT PULSE_SERVER=unix:/nonexistent/pulse.sock ASAN_OPTIONS=fast_unwind_on_malloc=0)
nerio_add_test(NAME test_audio_player SOURCES test_audio_player.cpp
    LIBS nerio_media_qt nerio_test_fakes Qt6::Multimedia
    ENVIRONMENT ASAN_OPTIONS=fast_unwind_on_malloc=0)
nerio_add_test(NAME test_file_dialogs SOURCES test_file_dialogs.cpp
    LIBS nerio_media_qt nerio_test_fakes Qt6::Widgets)
# Each private PulseAudio server claims the session bus name org.PulseAudio1: one at a time.
set_tests_properties(test_voice_recorder test_audio_player PROPERTIES RESOURCE_LOCK pulseaudio)
