#pragma once
// Frames wanted by a wait on the camera, or by the hole detector while it is on. A camera that makes
// frames only while someone looks (the simulated one of the program) keeps making them while a wait
// asks for them and a second after.
namespace vision {

void WantFrames();
bool FramesWanted();
// Called by every WantFrames (on its thread) before the cameras see the wish: the program makes
// what the cameras will draw (the simulated board picture) there. Null: none.
void SetFramesWantedHook(void (*hook)());

} // namespace vision
