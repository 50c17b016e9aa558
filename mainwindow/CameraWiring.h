#pragma once
// The main window's side of the vision code: the camera configuration, frame lock, vision store,
// footprint overlay and comparison images at start-up; under --simulate the simulated cameras,
// whose top camera sees the project's boards; the camera slots' start and stop; and the frame and
// error messages the capture threads post. Plain functions, so that this file needs no widget
// header (the vision headers name the video messages the message map names as well).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QSize>

class QImage;
struct LiveViewFrame;
class SimCameraBackend;
struct SimCameraView;
struct SimBoardPose;
struct ProjectHole;
namespace sim {
struct SimPasteDot;
}
class CaptureNotifyTarget;

// Start-up of the vision code; with `simulate` installs the simulated cameras.
void StartVision(bool simulate);
// Starts the simulated cameras once installed, unless a camera runs already. Called once the
// window has painted: their threads and the image library's first frames need not hold it back.
void StartSimulatedCameras();
// Stops every camera and waits for their threads; the installed backend goes back to V4L2.
void StopVision();
// The simulated cameras while installed (tests).
std::shared_ptr<SimCameraBackend> SimulatedCameras();

// Notes that the board picture the simulated top camera looks at is to be drawn again from the
// project's objects (with force, or when they or the view changed since it was drawn). UI thread.
// Called at start-up and when the project or the view changes; cheap: the picture is drawn when a
// camera first looks (DrawSimBoardPicture).
void RefreshSimBoardPicture(bool force);
// True when the top camera waits for the board picture to be drawn (any thread).
bool SimBoardPictureAsked();
// Whether the project may be drawn for the camera now (false while a project is half loaded);
// asked before a wish for frames draws the picture.
void SetSimBoardPictureDrawable(std::function<bool()> drawable);
// Draws the board picture when it is to be drawn. UI thread: the layer engine draws through
// process-wide state. A wish for frames on the UI thread (vision::WantFrames) draws it, and the
// main window's timer once a camera asks; the board's pose and the picture's size take it first.
void DrawSimBoardPicture();
// What the simulated camera renders: the board picture (or the plain desk without one) round the
// view's desk point. Any thread.
void RenderSimBoard(const SimCameraView& view, QImage& image);
// A simulated camera's picture: from above the board picture with the simulated controller's parts
// lying on the desk; from below the part on its nozzle, or nothing. Any thread.
void RenderSimCamera(const SimCameraView& view, QImage& image);
// The paste dots of the simulated dispenser as the top camera sees them.
void DrawSimPaste(const SimCameraView& view, const std::vector<sim::SimPasteDot>& dots, QImage& image);

// The board on the simulated desk under a pose the project does not know: the board picture is
// frozen as the project shows it now, so later moves of the project's objects do not move it.
// Clearing the pose lets the picture follow the project again.
void SetSimBoardPose(const SimBoardPose& pose);
void ClearSimBoardPose();

// The board picture's size in pixels (drawn first when it is to be drawn); empty without one.
QSize SimBoardPictureSize();
// The board picture's pixels as drawn; null without one (tests).
QImage SimBoardPicturePixels();
// The drill holes the board picture shows, board inch before the pose; empty without one (tests).
std::vector<ProjectHole> SimBoardPictureHoles();
// Rows of the board picture drawn at a time (tests; the default when below 1).
void SetSimBoardPictureBandRows(int32_t rows);

// Frames per second of the active camera; 0 without one.
double ActiveCameraFrameRate();

// The controller's steps per inch, once known.
void SetVisionMachineResolution(double stepsPerInchX, double stepsPerInchY);

// UM_VIDEO_FRAME: true when a frame is published in the active camera's frame buffer.
bool TakeVideoFrame();
// UM_VIDEO_ERROR with the capture object: the stream's last error code (0: none, or the object is
// not a live camera any more); a non-zero code has stopped the cameras.
int32_t TakeVideoError(intptr_t capture);
// Frames published in the active camera's buffer and its size (tests, under the frame lock).
bool CopyActiveFrame(int32_t* width, int32_t* height, std::vector<uint8_t>* pixels);
// Runs use with the active camera's published frame while the frame lock is held (an empty frame
// without one); true when there was a frame.
bool UseActiveFrame(const std::function<void(const LiveViewFrame& frame)>& use);
// The frame pipeline's conditions for object detection hold.
bool ObjectDetectionRuns();
// Takes the painter's frame-painted flag.
bool TakePaintedFrameFlag();
// The camera window's notify target for the cameras. Capture objects keep the pointer and may
// outlive the window (simulated cameras run from start-up), so it lives as long as the program.
CaptureNotifyTarget* CameraWindowNotifyTarget();
