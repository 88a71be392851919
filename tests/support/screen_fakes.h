#pragma once

#include "controls/screen_dependencies.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_media.h"
#include "tests/support/fake_position.h"

namespace nerio::test {

// The platform pieces the screens use beside the store, as fakes: call windows that record
// what they were asked to open, a recorder without a microphone and a position source fed by
// the test.
struct ScreenFakes {
    RecordingCallWindows callWindows;
    FakeVoiceRecorder recorder;
    NmeaPositionSource positions;
    ScreenDependencies dependencies() { return {callWindows, recorder, positions}; }
};

} // namespace nerio::test
