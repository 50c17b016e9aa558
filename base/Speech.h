#pragma once
// Speech output through espeak-ng. Texts are handed to a worker thread through a slot of at most
// 255 characters so that the UI thread never waits on the speech engine; the worker lives for one
// text (or for as long as keep mode lasts) and owns the engine while it runs.
#include <cstdint>
#include <span>
#include <string>

inline constexpr int SpeechSlotChars = 255;

// Clears the state. True (also when already initialised).
bool InitSpeech();
// Ends keep mode, stops a running worker and waits until it has released the engine; true.
bool ShutdownSpeech();
// Ends keep mode; false when no worker runs, otherwise stops it, waits for its end and is true.
bool StopSpeech();
// Speaks a text (UTF-8, cut to 255 characters). keep: the worker speaks the slot again and again
// until stopped or replaced; a keep text given while a worker runs only replaces the slot.
// False when not initialised, when called re-entrantly, for an empty text, or when the worker did
// not start within one second.
bool Speak(const std::string& text, bool keep);
bool IsSpeaking();
bool LastSpeechFailed();
bool IsSpeechReady();
// True when no worker runs and about ms milliseconds have passed since the worker was last busy.
bool IsSpeechIdleFor(int ms);
void SpeechLock();
void SpeechUnlock();

// Where synthesised speech goes instead of the sound card (retrieval mode). Both calls come from
// the worker thread while a text is spoken.
class SpeechRetrieval {
public:
    virtual ~SpeechRetrieval() = default;
    // 16-bit mono samples at the engine's rate.
    virtual void OnSamples(std::span<const int16_t> samples) = 0;
    // The start of a word: its first character (counted from 1) and its length in characters.
    virtual void OnWord(int position, int length) = 0;
};
// Null: play through the sound card. Set before a worker starts; it takes effect at the next text.
void SetSpeechRetrieval(SpeechRetrieval* retrieval);
