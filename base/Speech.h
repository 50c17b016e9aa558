#pragma once
// Speech output. Texts are handed to a worker thread through a slot of at most 255 characters so
// that the UI thread never waits on the speech engine. No engine is attached yet: the worker logs
// each text and reports the attempt as failed, as on a system without a voice.
#include <string>

inline constexpr int SpeechSlotChars = 255;

// Starts the worker. True when ready (also when already initialised).
bool InitSpeech();
// Stops and joins the worker; true. Nothing to do when not initialised.
bool ShutdownSpeech();
// Drops the text being spoken and ends keep mode; false when nothing was being spoken.
bool StopSpeech();
// Hands a text (UTF-8) to the worker. keep: speak it again and again until stopped or replaced.
// False when not initialised, when called re-entrantly or when the text is empty.
bool Speak(const std::string& text, bool keep);
bool IsSpeaking();
bool LastSpeechFailed();
bool IsSpeechReady();
// True when no text is being spoken and about ms milliseconds have passed since the worker was busy.
bool IsSpeechIdleFor(int ms);
