#pragma once
// Seeking a component by vision: the look-and-move that centres the camera (or, with the bottom
// camera, the nozzle) on the best detected object, its converging loop, the template and current
// component images, and the waits for fresh frames. UI thread only; the vision store is read under
// its lock, which is released before any move.
#include "imaging/VkOCV64.h"

#include <QImage>

#include <cstdint>
#include <string>

// Seek flags.
extern bool SeekGuard;            // a seek is running
extern bool SeekInProgress;       // blocks jogging and the machine panel
extern bool SearchRunning;        // read by the bottom-camera calibration
extern bool DetectObjectsDisplay; // "Detect objects"
inline constexpr double kTemplateMatchThreshold = 0.15;
// The runs' frame wait (ms); the bottom-camera nozzle calibration adds 1000 while it runs.
extern int32_t FrameWaitMs;

// One image slot: 0 template ("Template Component (top)"), 1 current under the top camera, 2 current
// over the bottom camera.
struct ComponentImageSlot {
    QImage image;
    bool hasImage = false;
    bool isTemplate = false;
    bool quarterTurn = false;
    double angleOffset = 0;
    double matchValue = 0;
    double orientationReference = -65537; // below -65536: none
    bool overlay = false;
    int32_t markers[2] = {0, 0};
    std::string label;
    // Raised whenever the image or label changes; the window repaints the slot and resets it.
    int32_t repaintRequests = 0;
};
inline constexpr int kComponentImageSlots = 3;
extern ComponentImageSlot ComponentSlots[kComponentImageSlots];
void ClearComponentSlot(int slot);

// Where a slot's image goes in its panel: the panel's new client height and the image's rectangle.
struct ComponentImageFit {
    int panelClientHeight = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
ComponentImageFit FitComponentImage(int clientWidth, int imageWidth, int imageHeight);

// Both waits last timeMs at a camera of 15 frames a second, and for a slower camera until it
// delivered as many frames (up to a minute more).
bool WaitForFrames(int32_t timeMs, int32_t frames);
// The machine at rest and two frames taken at rest processed, with the objects of earlier frames
// forgotten: what the store holds afterwards is what the camera sees now.
bool SettleForFreshFrames(int32_t timeMs);
// Angles found in a picture count counter-clockwise seen from above (the picture's up is machine
// +Y), while the A axis and the list's angles count clockwise: a change of sign takes either to the
// other.
double NozzleSenseAngle(double pictureDegrees);
inline double PictureSenseAngle(double nozzleDegrees) {
    return NozzleSenseAngle(nozzleDegrees);
}
bool SeekObject_Ex(bool& moved, bool noMove, bool useTemplate, double maxDistance);
bool CentreOnComponent(bool useTemplate);
bool SeekComponent(bool updateOverlay);
void CaptureComponentTemplate(int slot);
bool ShowComponentImage(const DetectedObject& object, int slot);
// What the top camera sees at its centre once the machine is at rest: a part within radiusInch
// (its centre's offset from the camera's point, inch, in dX and dY), none, no picture in time, or no
// camera delivering pictures at all. Looked for in one fresh frame, also while the vacuum is on;
// where the machine stood for that frame goes to seenFrom (X and Y steps), when given.
enum class CentreLook { NoCamera, NoPicture, Empty, Part };
struct CameraPointSteps {
    int32_t x = 0, y = 0;
    bool operator==(const CameraPointSteps&) const = default;
};
CentreLook LookAtCameraCentre(double radiusInch, double& dX, double& dY,
                              CameraPointSteps* seenFrom = nullptr);
bool SeekObjectAfterMove();
bool StartComponentSearch();
void SearchComponentAndTakeTemplate();
void AdjustActiveCamera(int kind);
