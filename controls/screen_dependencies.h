#pragma once

namespace nerio {

class CallWindows;
class PositionSource;
class VoiceRecorder;

// The platform pieces the screens use themselves, beside the store. The entry hands in the
// real ones; tests hand in fakes. Every referenced object must outlive the screens.
struct ScreenDependencies {
    CallWindows& callWindows;       // the conversation header's call buttons open windows here
    VoiceRecorder& voiceRecorder;   // the composer records voice notes with it
    PositionSource& positionSource; // the location picker asks it for the device's position
};

} // namespace nerio
