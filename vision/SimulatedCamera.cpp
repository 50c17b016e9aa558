/*
 * Draws the picture a camera over a simulated desk would see and feeds it to a frame sink as a
 * capture device does. The backend keeps renderer, optics, pose source, properties and scene hooks
 * under one mutex; each source it opens runs a thread that copies what it needs, reads the pose
 * and calls back into the backend to draw. A frame starts as an ideal picture, may be bent by the
 * lens, is blurred, dimmed and made noisy, and is last turned against the pipeline's own rotation.
 * A source must be opened, then run, and must not outlive the backend it refers to.
 */
#include "vision/SimulatedCamera.h"

#include "machine/link/ControllerLink.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/FrameDemand.h"
#include "vision/ImageBuffer.h"
#include "vision/VisionHost.h"

#include <QPainter>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <numbers>
#include <optional>
#include <thread>
#include <utility>

namespace {

// Open finds a camera by comparing the whole path, so the two paths must differ from each other
// and reach it unchanged from EnumerateDevices.
constexpr const char* kSimTopPath =
    "\\\\?\\usb#vid_05a3&pid_9530&mi_00#sim-top#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr const char* kSimBottomPath =
    "\\\\?\\usb#vid_32e4&pid_9310&mi_00#sim-bottom#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

// The tool position from the host's hook, else from the controller link's last status. Z steps
// are taken at the X resolution.
SimCameraPose PoseFromHost(MachinePositionSteps& p) {
    // The steps go back through p as well as into the pose, so the loop can stamp a frame with the
    // same position it was drawn from instead of reading the machine a second time.
    if (const auto hook = VisionHooks().machinePosition) {
        p = hook();
    } else {
        // Held while the three axes are copied, so that they belong to one status.
        LinkLockGuard lock;
        p = {Link().curX, Link().curY, Link().curZ};
    }
    // The nozzle angle is not filled in here and keeps the default of SimCameraPose; a turning
    // nozzle needs a pose source.
    SimCameraPose pose;
    pose.xInch = p.x / MachineResolutionX;
    pose.yInch = p.y / MachineResolutionY;
    pose.zInch = p.z / MachineResolutionX;
    return pose;
}

// One pass of a running box sum over a line of pixels (stride in bytes between pixels).
void BoxLine(uint8_t* line, int n, int64_t stride, int radius, std::vector<int>& tmp) {
    // The averages are collected here and written back only at the end: the running sum still has
    // to subtract original pixels behind the current one, which an in-place result would already
    // have replaced.
    tmp.resize(static_cast<std::size_t>(n) * 3);
    for (int ch = 0; ch < 3; ++ch) {
        int sum = 0;
        const int window = 2 * radius + 1;
        // Beyond either end the edge pixel is repeated, so the window has the same number of
        // samples everywhere. With radius 1 the first sum is twice pixel 0 plus pixel 1.
        auto at = [&](int i) { return line[std::clamp(i, 0, n - 1) * stride + ch]; };
        for (int i = -radius; i <= radius; ++i)
            sum += at(i);
        for (int i = 0; i < n; ++i) {
            tmp[static_cast<std::size_t>(i) * 3 + ch] = sum / window;
            // Slides the window by one pixel, so the cost does not depend on the radius. With
            // radius 2, going on from pixel 0 adds pixel 3 and drops pixel -2, which the clamp
            // reads as pixel 0.
            sum += at(i + radius + 1) - at(i - radius);
        }
    }
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            line[i * stride + ch] = static_cast<uint8_t>(tmp[static_cast<std::size_t>(i) * 3 + ch]);
}

// Blurs along rows, then along columns, and does both twice: the second pass turns the flat box
// into a peaked weighting. With radius 1 the weights along a line become 1, 2, 3, 2, 1 ninths. A
// radius of zero or less leaves the pixels alone.
void BoxBlur(uint8_t* px, int w, int h, int radius) {
    if (radius <= 0)
        return;
    std::vector<int> tmp;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            BoxLine(px + static_cast<int64_t>(y) * w * 3, w, 3, radius, tmp);
        // A column is a line whose neighbouring pixels lie a whole row, w * 3 bytes, apart.
        for (int x = 0; x < w; ++x)
            BoxLine(px + static_cast<int64_t>(x) * 3, h, static_cast<int64_t>(w) * 3, radius, tmp);
    }
}

// For each pixel of the distorted picture, its point in the ideal one: OpenCV's distortion model
// inverted by the fixed-point iteration its point undistortion uses.
std::vector<float> DistortionSourceMap(int w, int h, const double k[5], double f, double tiltDeg) {
    // A positive tilt moves the view up the picture. With 5 degrees and f = 640 the centre pixel
    // has y = 0, so ry / rz is -tan 5°, about -0.0875, and the sample comes from 56 rows above the
    // centre. Without tilt ry is y and rz is 1, and only the lens acts.
    const double ct = std::cos(tiltDeg * std::numbers::pi / 180),
                 st = std::sin(tiltDeg * std::numbers::pi / 180);
    std::vector<float> map(static_cast<std::size_t>(w) * h * 2);
    // The map works in pixel indices: the optical centre is the picture's centre pixel.
    const QPointF centre = SimPictureCentre(w, h) - QPointF(0.5, 0.5);
    const double cx = centre.x(), cy = centre.y();
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            // Pixels become ray slopes by taking off the centre and dividing by the focal length;
            // the distortion coefficients apply to these, not to pixels.
            const double x0 = (u - cx) / f, y0 = (v - cy) / f;
            double x = x0, y = y0;
            // The model gives the distorted point from the ideal one and has no simple inverse.
            // Each round works out the distortion at the present guess and takes it off the
            // distorted point x0, y0; with all coefficients zero the guess stays at x0, y0.
            for (int i = 0; i < 20; ++i) {
                const double r2 = x * x + y * y;
                // The coefficients are in OpenCV's order: k[0], k[1] and k[4] are the radial terms
                // for r², r⁴ and r⁶, while k[2] and k[3] are the tangential ones used below.
                const double icdist = 1.0 / (1 + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
                const double dx = 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
                const double dy = k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y;
                x = (x0 - dx) * icdist;
                y = (y0 - dy) * icdist;
            }
            // The ray through the tilted camera meets the desk where the square camera sees it.
            const double ry = ct * y - st, rz = st * y + ct;
            const std::size_t at = (static_cast<std::size_t>(v) * w + u) * 2;
            map[at] = static_cast<float>(x / rz * f + cx);
            map[at + 1] = static_cast<float>(ry / rz * f + cy);
        }
    return map;
}

// Mixes the four pixels round a point by their nearness: at sx = 10.25 pixel 10 counts three
// quarters and pixel 11 one quarter. floor, unlike a plain cast, rounds down for negative
// coordinates too, which keeps the fractions between 0 and 1. Points outside the image take the
// nearest edge pixel.
QRgb SampleBilinear(const QImage& image, float sx, float sy) {
    const int w = image.width(), h = image.height();
    const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
    const float fx = sx - x0, fy = sy - y0;
    const auto at = [&](int x, int y) {
        return reinterpret_cast<const QRgb*>(
            image.constScanLine(std::clamp(y, 0, h - 1)))[std::clamp(x, 0, w - 1)];
    };
    const QRgb a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    const auto mix = [&](int (*ch)(QRgb)) {
        const float top = ch(a) + (ch(b) - ch(a)) * fx, bottom = ch(c) + (ch(d) - ch(c)) * fx;
        return static_cast<int>(std::lround(top + (bottom - top) * fy));
    };
    return qRgb(mix(qRed), mix(qGreen), mix(qBlue));
}

const QColor kSky(12, 12, 16);
const QColor kPartBody(150, 146, 138);
const QColor kPartTerminal(236, 236, 230);

} // namespace

// The centre in painter coordinates, where pixel n covers n to n + 1. A 640 x 480 picture gives
// (320.5, 240.5), the middle of pixel (320, 240). Code that works in pixel indices has to take the
// half off again, as the distortion map does.
QPointF SimPictureCentre(int width, int height) {
    return {width * 0.5 + 0.5, height * 0.5 + 0.5};
}

// Desk Y grows upwards and rows grow downwards, hence the minus on Y. At 866 pixels per inch a
// point 0.1 inch above the camera centre lands 86.6 rows higher in the picture.
QPointF SimPicturePoint(const SimCameraView& view, const QImage& image, double x, double y) {
    const QPointF c = SimPictureCentre(image.width(), image.height());
    return {c.x() + (x - view.deskX) * view.pixelsPerInchX, c.y() - (y - view.deskY) * view.pixelsPerInchY};
}

// Paints over what the image already holds and does not clear it, so the background has to be
// drawn first. Later parts in the span cover earlier ones.
void DrawSimParts(const SimCameraView& view, std::span<const SimCameraPart> parts, QImage& image) {
    if (parts.empty())
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (const SimCameraPart& p : parts) {
        const double c = std::cos(p.angleDeg * std::numbers::pi / 180.0),
                     s = std::sin(p.angleDeg * std::numbers::pi / 180.0);
        // A strip of the part from u0 to u1 along its length, across its whole width.
        const auto strip = [&](double u0, double u1) {
            QPolygonF poly;
            const double half = p.widthInch / 2;
            // The corners follow one another round the outline; in another order the polygon would
            // cross itself. Each is turned by the part's angle on the desk first and only then
            // mapped to pixels, so the turn is counter-clockwise in the picture too.
            for (const auto& [u, v] : {std::pair{u0, -half}, {u1, -half}, {u1, half}, {u0, half}}) {
                const double x = p.xInch + u * c - v * s, y = p.yInch + u * s + v * c;
                poly << SimPicturePoint(view, image, x, y);
            }
            painter.drawPolygon(poly);
        };
        const double half = p.lengthInch / 2;
        // The terminals can meet in the middle but not overlap. A part 0.04 inch long with 0.03
        // inch terminals gets t = 0.02, which leaves a body strip of no length; with t = 0 the
        // body takes the whole part.
        const double t = std::clamp(p.terminalInch, 0.0, half);
        painter.setBrush(kPartBody);
        strip(-half + t, half - t);
        if (t > 0) {
            painter.setBrush(kPartTerminal);
            strip(-half, -half + t);
            strip(half - t, half);
        }
    }
}

// A null part gives the bare background, an empty nozzle.
void RenderBottomView(const SimCameraView& view, const SimCameraPart* held, QImage& image) {
    image.fill(kSky);
    if (held)
        DrawSimParts(view, std::span(held, 1), image);
}

// The order counts: a source starts with the first format of its list, here 320 x 240, until
// SetFormat picks another.
std::vector<CaptureFormatInfo> DefaultSimCameraFormats() {
    std::vector<CaptureFormatInfo> out;
    const int sizes[][2] = {{320, 240}, {640, 480}, {650, 490}, {1280, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        CaptureFormatInfo f;
        f.width = s[0];
        f.height = s[1];
        f.fourcc = FourCC('B', 'G', 'R', '3');
        f.rgb24 = true;
        // The frame time is in units of 100 ns, so 333333 is 33.3 ms and the rate derived from it
        // is just over 30 frames a second.
        f.avgTimePerFrame = 333333;
        f.frameRate = 1e7 / 333333.0;
        out.push_back(f);
    }
    return out;
}

// The scene used when no renderer is set. For the bottom camera it is one component on the nozzle;
// for the top camera, an endless grid of pads whose place follows from the desk position alone, so
// a move of the machine shifts the picture by exactly that distance.
void RenderDefaultDesk(const SimCameraView& view, QImage& image) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const double w = image.width(), h = image.height();
    if (view.bottomCamera) {
        // Dark sky above the nozzle with the component held on it.
        image.fill(kSky);
        painter.translate(SimPictureCentre(image.width(), image.height()));
        // A positive painter angle turns clockwise on the screen because rows grow downwards; the
        // minus makes a positive nozzle angle turn the component counter-clockwise.
        painter.rotate(-view.nozzleAngleDeg);
        const double L = kSimComponentLength * view.pixelsPerInchX,
                     W = kSimComponentWidth * view.pixelsPerInchY;
        painter.setBrush(QColor(70, 70, 70));
        painter.drawRect(QRectF(-L / 2, -W / 2, L, W));
        painter.setBrush(QColor(215, 215, 205));
        painter.drawRect(QRectF(-L / 2, -W / 2, L * 0.2, W));
        painter.drawRect(QRectF(L / 2 - L * 0.2, -W / 2, L * 0.2, W));
        return;
    }
    image.fill(QColor(28, 78, 42)); // solder mask over the desk
    const double halfW = w / 2 / view.pixelsPerInchX, halfH = h / 2 / view.pixelsPerInchY;
    // Only pads near the view are drawn. The extra index at each end keeps pads whose centre lies
    // outside the frame but whose edge reaches into it: a left border at 2.3 pitches floors to 2
    // and starts with pad 1.
    const int i0 = static_cast<int>(std::floor((view.deskX - halfW) / kSimPadPitch)) - 1;
    const int i1 = static_cast<int>(std::ceil((view.deskX + halfW) / kSimPadPitch)) + 1;
    const int j0 = static_cast<int>(std::floor((view.deskY - halfH) / kSimPadPitch)) - 1;
    const int j1 = static_cast<int>(std::ceil((view.deskY + halfH) / kSimPadPitch)) + 1;
    painter.setBrush(QColor(222, 184, 96));
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
            const double cx = i * kSimPadPitch, cy = j * kSimPadPitch;
            // The rectangle wants its top left corner first. On the desk that is the smaller X
            // with the larger Y, hence plus half the height in the first point.
            painter.drawRect(
                QRectF(SimPicturePoint(view, image, cx - kSimPadWidth / 2, cy + kSimPadHeight / 2),
                       SimPicturePoint(view, image, cx + kSimPadWidth / 2, cy - kSimPadHeight / 2)));
        }
}

SimCameraBackend::SimCameraBackend()
    : SimCameraBackend({SimCameraSpec{0, kSimTopPath, "Simulated top camera", {}, false},
                        SimCameraSpec{1, kSimBottomPath, "Simulated bottom camera", {}, false}}) {}

// Fills in the default formats where a camera brings none. A source takes the first format of its
// list when it is constructed and relies on the list not being empty.
SimCameraBackend::SimCameraBackend(std::vector<SimCameraSpec> cameras) : cameras_(std::move(cameras)) {
    for (SimCameraSpec& c : cameras_)
        if (c.formats.empty())
            c.formats = DefaultSimCameraFormats();
    properties_[0] = properties_[1] = DefaultSimCameraProperties();
}

// Each row gives kind, number, lowest and highest value, default, accepted flags and current flag.
// The step is 1 throughout and the current value starts at the default. The accepted flags are a
// bit mask: 3 lets a write use flag 1 or 2, while 2 admits flag 2 alone.
std::vector<SimCameraProperty> DefaultSimCameraProperties() {
    const auto p = [](int kind, int number, int32_t lo, int32_t hi, int32_t def, int32_t caps,
                      int32_t flags) {
        return SimCameraProperty{kind, number, {lo, hi, 1, def, caps}, def, flags};
    };
    return {
        p(0, 4, 1, 5000, 156, 3, 1),     // exposure
        p(1, 0, 0, 255, 128, 2, 2),      // brightness
        p(1, 1, 0, 255, 32, 2, 2),       // contrast
        p(1, 2, -180, 180, 0, 2, 2),     // hue
        p(1, 3, 0, 255, 64, 2, 2),       // saturation
        p(1, 4, 0, 7, 2, 2, 2),          // sharpness
        p(1, 5, 72, 500, 100, 2, 2),     // gamma
        p(1, 7, 2800, 6500, 4600, 3, 1), // white balance
        p(1, 8, 0, 2, 1, 2, 2),          // backlight compensation
        p(1, 9, 0, 100, 0, 2, 2),        // gain
        p(0, 0, -36000, 36000, 0, 2, 2), // pan
        p(0, 1, -36000, 36000, 0, 2, 2), // tilt
        p(0, 3, 100, 500, 100, 2, 2),    // zoom
        p(0, 6, 0, 250, 0, 3, 1),        // focus
    };
}

// Replaces the whole set and starts the write count again, so PropertyWrites tells the writes
// accepted since this call. Here as elsewhere the slot is masked to 0 or 1, the two entries there
// are.
void SimCameraBackend::SetProperties(int slot, std::vector<SimCameraProperty> properties) {
    std::lock_guard g(mutex_);
    properties_[slot & 1] = std::move(properties);
    propertyWrites_[slot & 1] = 0;
}

std::vector<SimCameraProperty> SimCameraBackend::Properties(int slot) const {
    std::lock_guard g(mutex_);
    return properties_[slot & 1];
}

int SimCameraBackend::PropertyWrites(int slot) const {
    std::lock_guard g(mutex_);
    return propertyWrites_[slot & 1];
}

// For a property the slot does not have the result is false and *out stays as it was.
bool SimCameraBackend::GetPropertyRange(int slot, int kind, int number, CapturePropertyRange* out) const {
    std::lock_guard g(mutex_);
    for (const SimCameraProperty& p : properties_[slot & 1])
        if (p.kind == kind && p.number == number) {
            *out = p.range;
            return true;
        }
    return false;
}

bool SimCameraBackend::GetProperty(int slot, int kind, int number, int32_t* value, int32_t* flags) const {
    std::lock_guard g(mutex_);
    for (const SimCameraProperty& p : properties_[slot & 1])
        if (p.kind == kind && p.number == number) {
            *value = p.value;
            *flags = p.flags;
            return true;
        }
    return false;
}

bool SimCameraBackend::SetProperty(int slot, int kind, int number, int32_t value, int32_t flags) {
    std::lock_guard g(mutex_);
    for (SimCameraProperty& p : properties_[slot & 1])
        if (p.kind == kind && p.number == number) {
            // A write is refused whole, with nothing changed or counted, unless it names exactly
            // one of the two flags, the property accepts that flag and the value lies within the
            // range. Default brightness, for instance, takes 255 with flag 2 but neither 256 nor
            // flag 1.
            if ((flags != 1 && flags != 2) || !(p.range.capsFlags & flags) || value < p.range.minimum ||
                value > p.range.maximum)
                return false;
            p.value = value;
            p.flags = flags;
            ++propertyWrites_[slot & 1];
            return true;
        }
    return false;
}

// The list is emptied before the failure check, so a failed enumeration leaves no devices from an
// earlier call in it.
bool SimCameraBackend::EnumerateDevices(std::vector<CaptureDeviceInfo>* out) {
    std::lock_guard g(mutex_);
    out->clear();
    if (enumerationFails_)
        return false;
    for (const SimCameraSpec& c : cameras_)
        out->push_back({"sim:" + std::to_string(c.slot), c.friendlyName, c.devicePath});
    return true;
}

void SimCameraBackend::SetRenderer(SimDeskRenderer renderer) {
    std::lock_guard g(mutex_);
    renderer_ = std::move(renderer);
    // The revision is part of the scene a source compares between frames. Without the step, a
    // camera at rest with frames on demand would go on showing the picture of the old renderer.
    ++settingsRevision_;
}

// No revision step is needed here: the pose itself is compared, so a new source shows up as soon
// as it yields a different position.
void SimCameraBackend::SetPoseSource(std::function<SimCameraPose()> source) {
    std::lock_guard g(mutex_);
    poseSource_ = std::move(source);
}

void SimCameraBackend::SetOptics(const SimCameraOptics& optics) {
    std::lock_guard g(mutex_);
    optics_[0] = optics_[1] = optics;
    ++settingsRevision_;
}

void SimCameraBackend::SetSlotOptics(int slot, const SimCameraOptics& optics) {
    std::lock_guard g(mutex_);
    optics_[slot & 1] = optics;
    ++settingsRevision_;
}

// Zero or less gives the rate back to the chosen format. A running source picks the change up on
// its next pass.
void SimCameraBackend::SetFrameRateOverride(double fps) {
    std::lock_guard g(mutex_);
    fpsOverride_ = fps;
}

// From here on a source hands out frames only while someone looks, and draws a new one only if the
// scene changed or there is noise. sceneRevision must therefore return a new number whenever the
// renderer would draw something else; an empty function counts as a constant 0.
void SimCameraBackend::SetFramesOnDemand(std::function<uint64_t()> sceneRevision) {
    std::lock_guard g(mutex_);
    onDemand_ = true;
    sceneRevision_ = std::move(sceneRevision);
}

// The function is asked on the camera's thread before each frame that is looked for, without the
// backend's mutex held. While it says false, no frame goes out.
void SimCameraBackend::SetSceneReady(std::function<bool(bool bottomCamera)> ready) {
    std::lock_guard g(mutex_);
    sceneReady_ = std::move(ready);
}

void SimCameraBackend::SetEnumerationFails(bool fails) {
    std::lock_guard g(mutex_);
    enumerationFails_ = fails;
}

// Draws one frame at once with buffers of its own, apart from any running source. The result is
// empty when the picture could not be allocated.
std::vector<uint8_t> SimCameraBackend::RenderRawFrame(int slot, int width, int height,
                                                      const SimCameraPose& pose) const {
    RenderScratch scratch;
    std::vector<uint8_t> raw;
    RenderRawFrameInto(slot, width, height, pose, scratch, raw);
    return raw;
}

void SimCameraBackend::RenderRawFrameInto(int slot, int width, int height, const SimCameraPose& pose,
                                          RenderScratch& scratch, std::vector<uint8_t>& raw) const {
    SimDeskRenderer renderer;
    SimCameraOptics optics;
    {
        // Renderer and optics are copied and the mutex let go before the drawing starts. Distort
        // locks the same mutex, which is not recursive, so keeping it here would deadlock; a slow
        // renderer would also hold up every setter.
        std::lock_guard g(mutex_);
        renderer = renderer_;
        optics = optics_[slot & 1];
    }
    const CameraSlotConfig& config = Cameras.slot[slot & 1];
    const CameraResolutionProfile& profile = config.profiles[0];
    const int rotation = static_cast<int>(config.rotation);
    // The picture is drawn upright, as it looks after the pipeline's turn. For a raw frame of 640
    // x 480 with a rotation of 90 that means 480 x 640.
    const bool turned = rotation == 90 || rotation == 270;
    const int outW = turned ? height : width;
    const int outH = turned ? width : height;

    SimCameraView view;
    view.bottomCamera = config.isBottomCamera != 0;
    // The top camera travels with the machine, so its offset is added to the position. The bottom
    // camera stands still, and its offset alone is its place on the desk.
    view.deskX = view.bottomCamera ? config.offsetX : pose.xInch + config.offsetX;
    view.deskY = view.bottomCamera ? config.offsetY : pose.yInch + config.offsetY;
    // The scale set in the optics comes first, which allows a picture whose real scale differs
    // from what the profile holds, something for a calibration to find. Without it the profile's
    // value is used if above 1, else 866.
    view.pixelsPerInchX = optics.truePixelsPerInchX > 0 ? optics.truePixelsPerInchX
                          : profile.resolutionX > 1     ? profile.resolutionX
                                                        : 866.0;
    view.pixelsPerInchY = optics.truePixelsPerInchY > 0 ? optics.truePixelsPerInchY
                          : profile.resolutionY > 1     ? profile.resolutionY
                                                        : 866.0;
    view.nozzleAngleDeg = pose.aDeg;

    // A lens that bends or a tilted camera sees round the edges of the square picture: the ideal
    // one is drawn with a margin for it.
    const bool bent =
        optics.tiltDeg != 0 || std::any_of(std::begin(optics.distortion), std::end(optics.distortion),
                                           [](double k) { return k != 0; });
    // A quarter of the frame on each side: 640 x 480 is drawn as 960 x 720. Pixels per inch stay
    // the same, so the margin shows more desk rather than a larger image of it.
    const int marginX = bent ? outW / 4 : 0, marginY = bent ? outH / 4 : 0;
    const QSize size(outW + 2 * marginX, outH + 2 * marginY);
    if (scratch.picture.size() != size || scratch.picture.format() != QImage::Format_RGB32)
        scratch.picture = QImage(size, QImage::Format_RGB32);
    // An image that cannot be allocated is null. The emptied buffer is the sign by which the loop
    // hands on no frame.
    if (scratch.picture.isNull()) {
        raw.clear();
        return;
    }
    // Every renderer fills the whole picture first.
    QImage& picture = scratch.picture;
    if (renderer)
        renderer(view, picture);
    else
        RenderDefaultDesk(view, picture);
    const QImage distorted = bent ? Distort(picture, optics, outW, outH) : QImage();
    const QImage& image = bent ? distorted : picture;

    const int64_t bytes = static_cast<int64_t>(outW) * outH * 3;
    // Each byte is written below; a kept buffer of the size is not cleared first.
    std::vector<uint8_t>& upright = scratch.upright;
    upright.resize(static_cast<std::size_t>(bytes));
    const bool flip = profile.flipRows != 0;
    for (int y = 0; y < outH; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Rows that the pipeline reverses arrive bottom-up.
        uint8_t* dst = upright.data() + static_cast<int64_t>(flip ? outH - 1 - y : y) * outW * 3;
        // The raw frame has three bytes per pixel in the order blue, green, red, with no padding
        // at the row ends.
        for (int x = 0; x < outW; ++x) {
            dst[x * 3] = static_cast<uint8_t>(qBlue(src[x]));
            dst[x * 3 + 1] = static_cast<uint8_t>(qGreen(src[x]));
            dst[x * 3 + 2] = static_cast<uint8_t>(qRed(src[x]));
        }
    }
    // The blur grows with the distance from the focus height, above or below it alike. At 300 blur
    // pixels per inch, 0.01 inch out of focus gives a radius of 3; less than half a pixel rounds
    // to no blur.
    const int radius =
        static_cast<int>(std::lround(std::fabs(pose.zInch - optics.focusZInch) * optics.blurPixelsPerInch));
    BoxBlur(upright.data(), outW, outH, radius);
    if (optics.lightLevel < 255 || optics.noise > 0) {
        // Each frame takes another seed, so the noise does not repeat from frame to frame, and the
        // atomic step lets both cameras draw at once. The lowest bit is set because the xorshift
        // below would stay at zero for ever if it began there.
        uint32_t state = noiseSeed_.fetch_add(0x9E3779B9u) | 1u;
        const int light = std::clamp(optics.lightLevel, 0, 255);
        for (uint8_t& v : upright) {
            // Light scales the value before the noise is added, so a dark picture keeps its full
            // noise. At level 128 a value of 200 becomes 100.
            int value = v * light / 255;
            if (optics.noise > 0) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // With noise 3 the remainder of 7 runs from 0 to 6, and taking off 3 makes it -3
                // to 3. The sum can leave the byte range, hence the clamp below.
                value += static_cast<int>(state % (2u * optics.noise + 1)) - optics.noise;
            }
            v = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
    // Undo the quarter turn the pipeline applies.
    raw.resize(static_cast<std::size_t>(bytes));
    // Each case applies the turn that completes a full circle with the pipeline's: 270 against 90,
    // 180 against 180. The sizes passed are those of the upright picture, the source of the turn.
    switch (rotation) {
    case 90:
        QuarterTurn270(outW, outH, upright.data(), raw.data());
        break;
    case 180:
        QuarterTurn180(outW, outH, upright.data(), raw.data());
        break;
    case 270:
        QuarterTurn90(outW, outH, upright.data(), raw.data());
        break;
    default:
        // Trading the buffers saves a copy. The scratch then holds the old raw buffer, whose
        // content does not matter since the next frame overwrites it.
        raw.swap(upright);
    }
}

// Bends the ideal picture, drawn with margins, into a frame of w x h. For each pixel of the result
// it looks up where that pixel comes from, so no holes can appear.
QImage SimCameraBackend::Distort(const QImage& ideal, const SimCameraOptics& optics, int w, int h) const {
    // The map counts from the frame's corner, while the ideal picture starts a margin earlier: for
    // widths 960 and 640 the shift is 160.
    const float marginX = (ideal.width() - w) / 2, marginY = (ideal.height() - h) / 2;
    const double f = optics.focalPixels > 0 ? optics.focalPixels : std::max(w, h);
    std::vector<float> map;
    {
        std::lock_guard g(mutex_);
        DistortionMap& m = distortionMap_;
        // The map depends on the frame size and these seven values alone, so it is worked out
        // again only when one of them differs. One map is kept for the whole backend; cameras with
        // different optics or sizes replace it in turn.
        const double key[7] = {optics.distortion[0], optics.distortion[1], optics.distortion[2],
                               optics.distortion[3], optics.distortion[4], f,
                               optics.tiltDeg};
        if (m.width != w || m.height != h || !std::equal(std::begin(key), std::end(key), m.coefficients)) {
            m.width = w;
            m.height = h;
            std::copy(std::begin(key), std::end(key), m.coefficients);
            m.xy = DistortionSourceMap(w, h, optics.distortion, f, optics.tiltDeg);
        }
        // A copy, so the sampling below runs without the mutex while another camera's thread may
        // replace the kept map.
        map = m.xy;
    }
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float sx = map[(static_cast<std::size_t>(y) * w + x) * 2];
            const float sy = map[(static_cast<std::size_t>(y) * w + x) * 2 + 1];
            dst[x] = SampleBilinear(ideal, sx + marginX, sy + marginY);
        }
    }
    return out;
}

// One opened camera and its thread. Open starts the thread in the paused state, Run lets frames
// flow, Pause holds them back and Stop ends the thread; after Stop, Run and Pause fail until the
// next Open. The sink is called on the camera's thread.
class SimCameraSource final : public CaptureSource {
public:
    SimCameraSource(SimCameraBackend& backend, SimCameraSpec spec)
        : backend_(backend), spec_(std::move(spec)) {
        format_ = spec_.formats.front();
        ++backend_.openSources_;
    }
    ~SimCameraSource() override {
        // The thread uses the members and the backend, so it has to be gone before either the
        // members or this source's entry in the count go.
        Stop();
        --backend_.openSources_;
    }

    std::vector<CaptureFormatInfo> Formats() override { return spec_.formats; }
    bool SetFormat(const CaptureFormatInfo& format) override {
        // Width and height alone decide the match, but the caller's format is kept as given, its
        // frame rate included, and that rate sets the pace unless the backend overrides it.
        for (const CaptureFormatInfo& f : spec_.formats)
            if (f.width == format.width && f.height == format.height) {
                format_ = format;
                return true;
            }
        return false;
    }
    bool Open(CaptureFrameSink sink, CaptureErrorNotify) override {
        // Assigning to a thread object that is still joinable would end the program, and the old
        // thread must no longer use the sink replaced below.
        Stop();
        if (spec_.failOpen)
            return false;
        sink_ = std::move(sink);
        stop_ = false;
        running_ = false;
        thread_ = std::thread([this] { Loop(); });
        return true;
    }
    bool Run() override {
        if (!thread_.joinable())
            return false;
        {
            // The flag changes under the lock the loop holds while it tests its wait condition.
            // Otherwise the notification could fall between the test and the sleep, and the camera
            // would sleep on.
            std::lock_guard g(sleepLock_);
            running_ = true;
            ++runs_;
        }
        stopped_.notify_all();
        return true;
    }
    bool Pause() override {
        if (!thread_.joinable())
            return false;
        // No wake-up is needed: the loop sees the flag when its present wait is over. A frame
        // already being drawn may still reach the sink after Pause returns.
        running_ = false;
        return true;
    }
    void Stop() override {
        {
            std::lock_guard g(sleepLock_);
            // Set under the sleep lock for the same reason as in Run. The wait then ends at once,
            // but a frame in progress is finished first, so the join can last as long as one
            // drawing and one sink call. The sink itself must not call Stop, since the thread
            // would be joining itself.
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<int32_t> TakeErrors() override { return {}; }
    bool GetPropertyRange(int kind, int id, CapturePropertyRange* out) override {
        return backend_.GetPropertyRange(spec_.slot, kind, id, out);
    }
    bool GetProperty(int kind, int id, int32_t* value, int32_t* flags) override {
        return backend_.GetProperty(spec_.slot, kind, id, value, flags);
    }
    bool SetProperty(int kind, int id, int32_t value, int32_t flags) override {
        return backend_.SetProperty(spec_.slot, kind, id, value, flags);
    }

private:
    // What the picture is drawn from: a frame of the same scene is the last one again.
    struct Scene {
        SimCameraPose pose;
        uint64_t settings = 0, revision = 0;
        double offsetX = 0, offsetY = 0, resolutionX = 0, resolutionY = 0;
        int rotation = 0, flipRows = 0, bottom = 0, width = 0, height = 0;
        // Doubles are compared exactly on purpose: the slightest move is a new picture. Whatever
        // else comes to influence the drawing has to be added here and in SceneOf, or a resting
        // camera keeps its old picture when it changes.
        bool operator==(const Scene& o) const {
            return pose.xInch == o.pose.xInch && pose.yInch == o.pose.yInch && pose.zInch == o.pose.zInch &&
                   pose.aDeg == o.pose.aDeg && settings == o.settings && revision == o.revision &&
                   offsetX == o.offsetX && offsetY == o.offsetY && resolutionX == o.resolutionX &&
                   resolutionY == o.resolutionY && rotation == o.rotation && flipRows == o.flipRows &&
                   bottom == o.bottom && width == o.width && height == o.height;
        }
    };

    Scene SceneOf(const SimCameraPose& pose, uint64_t settings, uint64_t revision) const {
        const CameraSlotConfig& config = Cameras.slot[spec_.slot & 1];
        // The values go in by position, so their order must follow the fields of Scene.
        return {pose,
                settings,
                revision,
                config.offsetX,
                config.offsetY,
                config.profiles[0].resolutionX,
                config.profiles[0].resolutionY,
                static_cast<int>(config.rotation),
                static_cast<int>(config.profiles[0].flipRows),
                static_cast<int>(config.isBottomCamera),
                format_.width,
                format_.height};
    }

    void Loop() {
        // At most 15 characters: a longer name is refused and the thread keeps the program's.
        pthread_setname_np(pthread_self(), spec_.slot == 0 ? "vk-simcam-top" : "vk-simcam-bot");
        using clock = std::chrono::steady_clock;
        // The time the next frame is due. It advances by whole frame periods and not from the end
        // of the drawing, so drawing time does not slow the rate.
        auto next = clock::now();
        const auto start = next;
        SimCameraBackend::RenderScratch scratch;
        std::vector<uint8_t> drawn, frame;
        std::optional<Scene> last;
        // Whether the last pass looked: a look that begins (a window opens, the camera runs again)
        // gets the picture at once, however long the scene has rested. A Run of a camera that
        // already runs begins a look too: the frame handed on before it (while the camera was not
        // yet the active one, say) may have been turned away.
        bool wasLooking = false;
        uint64_t runsSeen = 0;
        while (!stop_) {
            double fps;
            std::function<SimCameraPose()> poseSource;
            std::function<uint64_t()> sceneRevision;
            std::function<bool(bool)> sceneReady;
            bool onDemand = false;
            uint64_t settings = 0;
            int noise = 0;
            {
                // The functions are copied out and called after the lock is released; they may
                // take their time or use the backend's own setters. RenderRawFrameInto locks this
                // mutex as well.
                std::lock_guard g(backend_.mutex_);
                fps = backend_.fpsOverride_ > 0 ? backend_.fpsOverride_ : format_.frameRate;
                poseSource = backend_.poseSource_;
                onDemand = backend_.onDemand_;
                sceneRevision = backend_.sceneRevision_;
                sceneReady = backend_.sceneReady_;
                settings = backend_.settingsRevision_;
                noise = backend_.optics_[spec_.slot & 1].noise;
            }
            if (fps <= 0)
                fps = 30;
            next += std::chrono::microseconds(static_cast<int64_t>(1e6 / fps));
            // Someone looks: a camera window is open, or a wait or the hole detector asks for frames.
            const bool wanted = vision::FramesWanted();
            // Without frames on demand a running camera is always looked at. With them it takes a
            // wait that asks for frames or an open camera window.
            const bool looked = running_ && (!onDemand || wanted || CaptureNotifyWindow.load() != nullptr);
            const uint64_t runs = runs_.load();
            const bool lookBegins = looked && (!wasLooking || runs != runsSeen);
            wasLooking = looked;
            const bool bottom = Cameras.slot[spec_.slot & 1].isBottomCamera != 0;
            if (looked && sceneReady && !sceneReady(bottom)) {
                // Nothing to draw yet: no frame (a frame of a half-made scene would mislead whoever
                // waits for one), the pose not even read; the next pass, soon, is a look that begins.
                wasLooking = false;
                next = clock::now() + std::chrono::milliseconds(20);
            } else if (looked) {
                // Noted only once the scene is ready, and from the count read before the pose: a
                // Run that arrives during the drawing still begins a look on the next pass.
                runsSeen = runs;
                MachinePositionSteps steps;
                // The steps are filled in only on the host's path. With a pose source they hold
                // nothing of the machine, and the frame gets no capture position further down.
                const SimCameraPose pose = poseSource ? poseSource() : PoseFromHost(steps);
                const Scene scene = SceneOf(pose, settings, sceneRevision ? sceneRevision() : 0);
                // Noise differs from frame to frame; without on-demand frames every one is drawn.
                const bool changed = !onDemand || noise > 0 || !last || !(*last == scene);
                // A window alone looking at a scene at rest already shows its picture: nothing new
                // to hand on until the scene changes or a wait asks for frames.
                if (changed || wanted || lookBegins) {
                    // When nothing changed, the last picture is handed on again with a new time,
                    // which is enough for a wait that asks for a fresh frame.
                    if (changed) {
                        backend_.RenderRawFrameInto(spec_.slot, format_.width, format_.height, pose, scratch,
                                                    drawn);
                        last = scene;
                    }
                    // Time since the thread began, in units of 100 ns: one millisecond counts
                    // 10000.
                    const int64_t sampleTime =
                        std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count() /
                        100;
                    // The frame shows the machine where it stood when the drawing began.
                    if (!drawn.empty() && !poseSource)
                        SetCapturePosition(steps);
                    if (!drawn.empty()) {
                        // The sink may work on the frame in place: it gets a copy of the picture.
                        frame.assign(drawn.begin(), drawn.end());
                        sink_(sampleTime, frame.data(), static_cast<int32_t>(frame.size()));
                    }
                }
            }
            // Until the next frame is due; Stop ends the wait at once. A paused camera has no frame
            // due: it sleeps until it runs again.
            {
                std::unique_lock g(sleepLock_);
                if (running_) {
                    // The condition covers Stop alone, so a Pause or a second Run does not cut the
                    // frame period short.
                    stopped_.wait_until(g, next, [this] { return stop_.load(); });
                } else {
                    stopped_.wait(g, [this] { return stop_.load() || running_.load(); });
                    // The pause does not count as delay; the first frame after it is due at once
                    // and the rhythm starts afresh from here.
                    next = clock::now();
                }
            }
            // After a short delay the missed frames follow without a wait until the schedule is
            // met again. Past one second they are dropped: a drawing of 3 seconds at 30 frames a
            // second would otherwise be followed by a burst of some 90 frames.
            if (clock::now() - next > std::chrono::seconds(1))
                next = clock::now();
        }
    }

    SimCameraBackend& backend_;
    SimCameraSpec spec_;
    CaptureFormatInfo format_;
    CaptureFrameSink sink_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> runs_{0}; // Run calls, each a look that begins
    // Guards no data of its own; it ties the changes of stop_ and running_ to the loop's wait so
    // that no wake-up is lost.
    std::mutex sleepLock_;
    std::condition_variable stopped_;
};

// Gives a source for the camera with this path, or null if there is none. It delivers nothing
// until its own Open and Run are called, and a camera set to fail does so there, not here. The
// mutex is held during construction, so the source's constructor must not lock it.
std::unique_ptr<CaptureSource> SimCameraBackend::Open(const CaptureDeviceInfo& device) {
    std::lock_guard g(mutex_);
    for (const SimCameraSpec& c : cameras_)
        if (c.devicePath == device.devicePath)
            return std::make_unique<SimCameraSource>(*this, c);
    return nullptr;
}
