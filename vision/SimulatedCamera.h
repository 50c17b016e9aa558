#pragma once
// The simulated camera: renders what a camera would see over the simulated machine. The picture
// comes from a render callback that draws the desk region round a desk point at a given number of
// pixels per inch (the board model plugs in its layer drawing there); the default draws a plain
// desk with a test pattern of pads. The frame is then defocused by the distance from the focus
// height, dimmed by the light level, given noise, and turned back by the slot's rotation and row
// order, so the frame pipeline's turn and flip make it upright again.
#include "vision/CaptureBackend.h"

#include <QImage>
#include <QPointF>

#include <atomic>
#include <functional>
#include <mutex>
#include <span>

struct SimCameraView {
    // Desk point at the picture's centre, inch (Y up). The top camera moves with the tool (tool
    // position plus its offset); the bottom camera stands still at its offset, where the nozzle is
    // brought over it.
    double deskX = 0, deskY = 0;
    double pixelsPerInchX = 0, pixelsPerInchY = 0;
    bool bottomCamera = false; // looks up at the nozzle
    double nozzleAngleDeg = 0; // positive counter-clockwise seen from above
};

// Draws the upright picture into image (Format_RGB32, already sized): image X to the right is desk
// +X, image up is desk +Y; desk point (x, y) lies at SimPicturePoint (view, image, x, y).
using SimDeskRenderer = std::function<void(const SimCameraView& view, QImage& image)>;

// The desk point under the camera in a w x h picture, continuous pixel coordinates (pixel i spans
// i..i+1): the middle of pixel index (w / 2, h / 2), which the program takes for the frame centre,
// so that a part centred under the camera is found there by the detection (pixel indices).
QPointF SimPictureCentre(int width, int height);
// A desk point (inch) in the view's picture, continuous pixel coordinates.
QPointF SimPicturePoint(const SimCameraView& view, const QImage& image, double x, double y);

// Pads of the default test pattern: 0.06 x 0.04 inch copper rectangles every 0.25 inch in X and Y.
inline constexpr double kSimPadPitch = 0.25;
inline constexpr double kSimPadWidth = 0.06;
inline constexpr double kSimPadHeight = 0.04;
// The default bottom camera's component on the nozzle, inch.
inline constexpr double kSimComponentLength = 0.12;
inline constexpr double kSimComponentWidth = 0.06;
void RenderDefaultDesk(const SimCameraView& view, QImage& image);

// A part as the simulated cameras show it: centre in the views' desk coordinates (inch), direction
// of its length counter-clockwise from +X, body size and the metal terminal at each end (0: none).
// Both cameras' pictures are upright as the renderer contract says (the bottom camera's mirror is
// undone by its row order), so a part looks the same from above and from below.
struct SimCameraPart {
    double xInch = 0, yInch = 0, angleDeg = 0;
    double lengthInch = 0, widthInch = 0, terminalInch = 0;
};
// Mid-grey bodies with light terminals: bright against the dark desk and the dark space above the
// bottom camera, so the object detection takes each part whole.
void DrawSimParts(const SimCameraView& view, std::span<const SimCameraPart> parts, QImage& image);
// The bottom camera's picture: the dark space above it with the held part, if any.
void RenderBottomView(const SimCameraView& view, const SimCameraPart* held, QImage& image);

struct SimCameraPose {
    double xInch = 0, yInch = 0, zInch = 0; // tool position
    double aDeg = 0;                        // nozzle angle
};

struct SimCameraSpec {
    int slot = 0; // camera configuration slot whose offset, rotation, resolution and row order it has
    std::string devicePath;
    std::string friendlyName;
    std::vector<CaptureFormatInfo> formats; // empty: the usual sizes at 30 fps
    bool failOpen = false;                  // the device cannot be opened (in use)
};

// What the camera really is, apart from what the program's configuration believes.
struct SimCameraOptics {
    double focusZInch = 0;        // tool Z at which the desk is sharp
    double blurPixelsPerInch = 0; // blur radius per inch away from focus
    int lightLevel = 255;         // 0..255
    int noise = 0;                // +- grey levels of uniform noise
    // True pixels per inch of the picture; 0: the configured profile's.
    double truePixelsPerInchX = 0, truePixelsPerInchY = 0;
    // Lens distortion in OpenCV's model (k1, k2, p1, p2, k3) about the picture's centre with the
    // focal length below (0: the larger side of the upright picture, in pixels).
    double distortion[5] = {0, 0, 0, 0, 0};
    double focalPixels = 0;
    // The camera's tilt about the picture's X axis (no mount is perfectly square), degrees.
    double tiltDeg = 0;
};

// One property of a simulated camera. A write outside the range or in a mode the camera does not
// offer is refused, as a driver refuses it.
struct SimCameraProperty {
    int kind = 0, number = 0;
    CapturePropertyRange range; // capsFlags: 1 automatic possible, 2 manual possible
    int32_t value = 0;
    int32_t flags = 2; // 1 automatic, 2 manual
};
// Exposure (1..5000 in 100 us units, automatic by default), the nine processing properties, pan,
// tilt, zoom and focus.
std::vector<SimCameraProperty> DefaultSimCameraProperties();

class SimCameraBackend final : public CaptureBackend {
public:
    // The two cameras of the default configuration (ids that match its device ids).
    SimCameraBackend();
    explicit SimCameraBackend(std::vector<SimCameraSpec> cameras);

    bool EnumerateDevices(std::vector<CaptureDeviceInfo>* out) override;
    std::unique_ptr<CaptureSource> Open(const CaptureDeviceInfo& device) override;

    void SetRenderer(SimDeskRenderer renderer);
    // Where the tool is; the default reads the machine position hook of the vision host.
    void SetPoseSource(std::function<SimCameraPose()> source);
    // The optics of both cameras, or of one slot.
    void SetOptics(const SimCameraOptics& optics);
    void SetSlotOptics(int slot, const SimCameraOptics& optics);
    // The property table of a slot's camera (shared by every source opened on it).
    void SetProperties(int slot, std::vector<SimCameraProperty> properties);
    std::vector<SimCameraProperty> Properties(int slot) const;
    // Successful property writes of a slot since the table was set.
    int PropertyWrites(int slot) const;
    // Frames per second of the sources' threads; 0 keeps each format's own rate.
    void SetFrameRateOverride(double fps);
    // Makes the enumeration fail (device walk error).
    void SetEnumerationFails(bool fails);
    int OpenSources() const { return openSources_; }

    // One raw frame (capture size, as the camera delivers it) for the given format and pose.
    std::vector<uint8_t> RenderRawFrame(int slot, int width, int height, const SimCameraPose& pose) const;
    // The same into raw, with the pictures of the steps between kept in scratch: a camera drawing
    // frame after frame reuses their memory instead of taking (and zero-filling) it anew.
    struct RenderScratch {
        QImage picture;
        std::vector<uint8_t> upright;
    };
    void RenderRawFrameInto(int slot, int width, int height, const SimCameraPose& pose,
                            RenderScratch& scratch, std::vector<uint8_t>& raw) const;

    // The program's cameras make frames only while someone looks: a camera window is open or a wait
    // asks for frames (FramesWanted). A window alone gets a frame when it begins to look and when
    // the scene changes; a wait gets its frames at the frame rate, a picture whose scene did not
    // change since the last frame handed on again, not drawn again. sceneRevision tells the changes of the
    // scene that the pose and the settings here do not show (the parts on the desk, the board picture). Off
    // by default: every frame drawn afresh, as for tests whose scene changes behind the camera's back.
    void SetFramesOnDemand(std::function<uint64_t()> sceneRevision);
    // Whether the scene can be drawn now for a camera looking up (true) or down: a scene still
    // being made (a picture drawn elsewhere once a camera first looks) gives no frame yet, and the
    // camera asks again shortly after. Unset: always ready.
    void SetSceneReady(std::function<bool(bool bottomCamera)> ready);

    std::atomic<int> openSources_{0};

private:
    friend class SimCameraSource;
    mutable std::mutex mutex_;
    std::vector<SimCameraSpec> cameras_;
    SimDeskRenderer renderer_;
    std::function<SimCameraPose()> poseSource_;
    SimCameraOptics optics_[2];
    std::vector<SimCameraProperty> properties_[2];
    int propertyWrites_[2] = {0, 0};
    // The distorted picture's source points in the ideal one, for the last size and model.
    struct DistortionMap {
        int width = 0, height = 0;
        double coefficients[7] = {};
        std::vector<float> xy;
    };
    mutable DistortionMap distortionMap_;
    bool GetPropertyRange(int slot, int kind, int number, CapturePropertyRange* out) const;
    bool GetProperty(int slot, int kind, int number, int32_t* value, int32_t* flags) const;
    bool SetProperty(int slot, int kind, int number, int32_t value, int32_t flags);
    // The w x h camera picture from the ideal one drawn with an equal margin on each side.
    QImage Distort(const QImage& ideal, const SimCameraOptics& optics, int w, int h) const;
    double fpsOverride_ = 0;
    bool enumerationFails_ = false;
    bool onDemand_ = false;
    std::function<uint64_t()> sceneRevision_;
    std::function<bool(bool)> sceneReady_;
    uint64_t settingsRevision_ = 0; // counts the changes of the renderer and the optics
    mutable std::atomic<uint32_t> noiseSeed_{12345};
};

// The usual formats of a simulated camera (RGB24, 30 fps).
std::vector<CaptureFormatInfo> DefaultSimCameraFormats();
