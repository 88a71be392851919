# Stand-ins for the dialogs, the audio player and the microphone, and a private sound server
# for the tests of the real ones.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
target_sources(nerio_test_fakes PRIVATE
    audio_session.cpp audio_session.h
    fake_media.cpp fake_media.h
)
target_link_libraries(nerio_test_fakes PUBLIC nerio_media Qt6::Network)
target_link_libraries(nerio_test_fakes PUBLIC Qt6::Test)
