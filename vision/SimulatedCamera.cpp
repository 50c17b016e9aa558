#include "vision/SimulatedCamera.h"

#include "machine/link/ControllerLink.h"
#include "vision/CameraConfig.h"
#include "vision/ImageBuffer.h"
#include "vision/VisionHost.h"

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <utility>

namespace {

constexpr const char* kSimTopPath =
    "\\\\?\\usb#vid_05a3&pid_9530&mi_00#sim-top#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
constexpr const char* kSimBottomPath =
    "\\\\?\\usb#vid_32e4&pid_9310&mi_00#sim-bottom#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

// The tool position from the host's hook, else from the controller link's last status. Z steps
// are taken at the X resolution.
SimCameraPose PoseFromHost() {
    MachinePositionSteps p;
    if (const auto hook = VisionHooks().machinePosition) {
        p = hook();
    } else {
        LinkLockGuard lock;
        p = {Link().curX, Link().curY, Link().curZ};
    }
    SimCameraPose pose;
    pose.xInch = p.x / MachineResolutionX;
    pose.yInch = p.y / MachineResolutionY;
    pose.zInch = p.z / MachineResolutionX;
    return pose;
}

// One pass of a running box sum over a line of pixels (stride in bytes between pixels).
void BoxLine(uint8_t* line, int n, int64_t stride, int radius, std::vector<int>& tmp) {
    tmp.resize(static_cast<std::size_t>(n) * 3);
    for (int ch = 0; ch < 3; ++ch) {
        int sum = 0;
        const int window = 2 * radius + 1;
        auto at = [&](int i) { return line[std::clamp(i, 0, n - 1) * stride + ch]; };
        for (int i = -radius; i <= radius; ++i)
            sum += at(i);
        for (int i = 0; i < n; ++i) {
            tmp[static_cast<std::size_t>(i) * 3 + ch] = sum / window;
            sum += at(i + radius + 1) - at(i - radius);
        }
    }
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch)
            line[i * stride + ch] = static_cast<uint8_t>(tmp[static_cast<std::size_t>(i) * 3 + ch]);
}

void BoxBlur(uint8_t* px, int w, int h, int radius) {
    if (radius <= 0)
        return;
    std::vector<int> tmp;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            BoxLine(px + static_cast<int64_t>(y) * w * 3, w, 3, radius, tmp);
        for (int x = 0; x < w; ++x)
            BoxLine(px + static_cast<int64_t>(x) * 3, h, static_cast<int64_t>(w) * 3, radius, tmp);
    }
}

const QColor kSky(12, 12, 16);
const QColor kPartBody(150, 146, 138);
const QColor kPartTerminal(236, 236, 230);

} // namespace

void DrawSimParts(const SimCameraView& view, std::span<const SimCameraPart> parts, QImage& image) {
    if (parts.empty())
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const double w = image.width(), h = image.height();
    for (const SimCameraPart& p : parts) {
        const double c = std::cos(p.angleDeg * std::numbers::pi / 180.0),
                     s = std::sin(p.angleDeg * std::numbers::pi / 180.0);
        // A strip of the part from u0 to u1 along its length, across its whole width.
        const auto strip = [&](double u0, double u1) {
            QPolygonF poly;
            const double half = p.widthInch / 2;
            for (const auto& [u, v] : {std::pair{u0, -half}, {u1, -half}, {u1, half}, {u0, half}}) {
                const double x = p.xInch + u * c - v * s, y = p.yInch + u * s + v * c;
                poly << QPointF(w / 2 + (x - view.deskX) * view.pixelsPerInchX,
                                h / 2 - (y - view.deskY) * view.pixelsPerInchY);
            }
            painter.drawPolygon(poly);
        };
        const double half = p.lengthInch / 2;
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

void RenderBottomView(const SimCameraView& view, const SimCameraPart* held, QImage& image) {
    image.fill(kSky);
    if (held)
        DrawSimParts(view, std::span(held, 1), image);
}

std::vector<CaptureFormatInfo> DefaultSimCameraFormats() {
    std::vector<CaptureFormatInfo> out;
    const int sizes[][2] = {{320, 240}, {640, 480}, {650, 490}, {1280, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        CaptureFormatInfo f;
        f.width = s[0];
        f.height = s[1];
        f.fourcc = FourCC('B', 'G', 'R', '3');
        f.rgb24 = true;
        f.avgTimePerFrame = 333333;
        f.frameRate = 1e7 / 333333.0;
        out.push_back(f);
    }
    return out;
}

void RenderDefaultDesk(const SimCameraView& view, QImage& image) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const double w = image.width(), h = image.height();
    const auto toX = [&](double x) { return w / 2 + (x - view.deskX) * view.pixelsPerInchX; };
    const auto toY = [&](double y) { return h / 2 - (y - view.deskY) * view.pixelsPerInchY; };
    if (view.bottomCamera) {
        // Dark sky above the nozzle with the component held on it.
        image.fill(kSky);
        painter.translate(w / 2, h / 2);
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
    const int i0 = static_cast<int>(std::floor((view.deskX - halfW) / kSimPadPitch)) - 1;
    const int i1 = static_cast<int>(std::ceil((view.deskX + halfW) / kSimPadPitch)) + 1;
    const int j0 = static_cast<int>(std::floor((view.deskY - halfH) / kSimPadPitch)) - 1;
    const int j1 = static_cast<int>(std::ceil((view.deskY + halfH) / kSimPadPitch)) + 1;
    painter.setBrush(QColor(222, 184, 96));
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
            const double cx = i * kSimPadPitch, cy = j * kSimPadPitch;
            const double left = toX(cx - kSimPadWidth / 2), right = toX(cx + kSimPadWidth / 2);
            const double top = toY(cy + kSimPadHeight / 2), bottom = toY(cy - kSimPadHeight / 2);
            painter.drawRect(QRectF(left, top, right - left, bottom - top));
        }
}

SimCameraBackend::SimCameraBackend()
    : SimCameraBackend({SimCameraSpec{0, kSimTopPath, "Simulated top camera", {}, false},
                        SimCameraSpec{1, kSimBottomPath, "Simulated bottom camera", {}, false}}) {}

SimCameraBackend::SimCameraBackend(std::vector<SimCameraSpec> cameras) : cameras_(std::move(cameras)) {
    for (SimCameraSpec& c : cameras_)
        if (c.formats.empty())
            c.formats = DefaultSimCameraFormats();
}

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
}

void SimCameraBackend::SetPoseSource(std::function<SimCameraPose()> source) {
    std::lock_guard g(mutex_);
    poseSource_ = std::move(source);
}

void SimCameraBackend::SetOptics(const SimCameraOptics& optics) {
    std::lock_guard g(mutex_);
    optics_ = optics;
}

void SimCameraBackend::SetFrameRateOverride(double fps) {
    std::lock_guard g(mutex_);
    fpsOverride_ = fps;
}

void SimCameraBackend::SetEnumerationFails(bool fails) {
    std::lock_guard g(mutex_);
    enumerationFails_ = fails;
}

std::vector<uint8_t> SimCameraBackend::RenderRawFrame(int slot, int width, int height,
                                                      const SimCameraPose& pose) const {
    SimDeskRenderer renderer;
    SimCameraOptics optics;
    {
        std::lock_guard g(mutex_);
        renderer = renderer_;
        optics = optics_;
    }
    const CameraSlotConfig& config = Cameras.slot[slot & 1];
    const CameraResolutionProfile& profile = config.profiles[0];
    const int rotation = static_cast<int>(config.rotation);
    const bool turned = rotation == 90 || rotation == 270;
    const int outW = turned ? height : width;
    const int outH = turned ? width : height;

    SimCameraView view;
    view.bottomCamera = config.isBottomCamera != 0;
    view.deskX = view.bottomCamera ? config.offsetX : pose.xInch + config.offsetX;
    view.deskY = view.bottomCamera ? config.offsetY : pose.yInch + config.offsetY;
    view.pixelsPerInchX = profile.resolutionX > 1 ? profile.resolutionX : 866.0;
    view.pixelsPerInchY = profile.resolutionY > 1 ? profile.resolutionY : 866.0;
    view.nozzleAngleDeg = pose.aDeg;

    QImage image(outW, outH, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    if (renderer)
        renderer(view, image);
    else
        RenderDefaultDesk(view, image);

    const int64_t bytes = static_cast<int64_t>(outW) * outH * 3;
    std::vector<uint8_t> upright(static_cast<std::size_t>(bytes));
    const bool flip = profile.flipRows != 0;
    for (int y = 0; y < outH; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // Rows that the pipeline reverses arrive bottom-up.
        uint8_t* dst = upright.data() + static_cast<int64_t>(flip ? outH - 1 - y : y) * outW * 3;
        for (int x = 0; x < outW; ++x) {
            dst[x * 3] = static_cast<uint8_t>(qBlue(src[x]));
            dst[x * 3 + 1] = static_cast<uint8_t>(qGreen(src[x]));
            dst[x * 3 + 2] = static_cast<uint8_t>(qRed(src[x]));
        }
    }
    const int radius =
        static_cast<int>(std::lround(std::fabs(pose.zInch - optics.focusZInch) * optics.blurPixelsPerInch));
    BoxBlur(upright.data(), outW, outH, radius);
    if (optics.lightLevel < 255 || optics.noise > 0) {
        uint32_t state = noiseSeed_.fetch_add(0x9E3779B9u) | 1u;
        const int light = std::clamp(optics.lightLevel, 0, 255);
        for (uint8_t& v : upright) {
            int value = v * light / 255;
            if (optics.noise > 0) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                value += static_cast<int>(state % (2u * optics.noise + 1)) - optics.noise;
            }
            v = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
    // Undo the quarter turn the pipeline applies.
    std::vector<uint8_t> raw(static_cast<std::size_t>(bytes));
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
        raw.swap(upright);
    }
    return raw;
}

class SimCameraSource final : public CaptureSource {
public:
    SimCameraSource(SimCameraBackend& backend, SimCameraSpec spec)
        : backend_(backend), spec_(std::move(spec)) {
        format_ = spec_.formats.front();
        ++backend_.openSources_;
    }
    ~SimCameraSource() override {
        Stop();
        --backend_.openSources_;
    }

    std::vector<CaptureFormatInfo> Formats() override { return spec_.formats; }
    bool SetFormat(const CaptureFormatInfo& format) override {
        for (const CaptureFormatInfo& f : spec_.formats)
            if (f.width == format.width && f.height == format.height) {
                format_ = format;
                return true;
            }
        return false;
    }
    bool Open(CaptureFrameSink sink, CaptureErrorNotify) override {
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
        running_ = true;
        return true;
    }
    bool Pause() override {
        if (!thread_.joinable())
            return false;
        running_ = false;
        return true;
    }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<int32_t> TakeErrors() override { return {}; }
    bool GetPropertyRange(int kind, int id, CapturePropertyRange* out) override {
        if (kind != 1 || id != 0)
            return false;
        *out = {0, 255, 1, 128, 3};
        return true;
    }
    bool GetProperty(int kind, int id, int32_t* value, int32_t* flags) override {
        if (kind != 1 || id != 0)
            return false;
        *value = brightness_;
        *flags = 2;
        return true;
    }
    bool SetProperty(int kind, int id, int32_t value, int32_t) override {
        if (kind != 1 || id != 0)
            return false;
        brightness_ = value;
        return true;
    }

private:
    void Loop() {
        using clock = std::chrono::steady_clock;
        auto next = clock::now();
        const auto start = next;
        while (!stop_) {
            double fps;
            std::function<SimCameraPose()> poseSource;
            {
                std::lock_guard g(backend_.mutex_);
                fps = backend_.fpsOverride_ > 0 ? backend_.fpsOverride_ : format_.frameRate;
                poseSource = backend_.poseSource_;
            }
            if (fps <= 0)
                fps = 30;
            next += std::chrono::microseconds(static_cast<int64_t>(1e6 / fps));
            if (running_) {
                const SimCameraPose pose = poseSource ? poseSource() : PoseFromHost();
                std::vector<uint8_t> frame =
                    backend_.RenderRawFrame(spec_.slot, format_.width, format_.height, pose);
                const int64_t sampleTime =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count() / 100;
                if (!frame.empty())
                    sink_(sampleTime, frame.data(), static_cast<int32_t>(frame.size()));
            }
            // Short sleeps so Stop never waits a whole frame period.
            while (!stop_ && clock::now() < next)
                std::this_thread::sleep_for(
                    std::min<clock::duration>(next - clock::now(), std::chrono::milliseconds(5)));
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
    int32_t brightness_ = 128;
};

std::unique_ptr<CaptureSource> SimCameraBackend::Open(const CaptureDeviceInfo& device) {
    std::lock_guard g(mutex_);
    for (const SimCameraSpec& c : cameras_)
        if (c.devicePath == device.devicePath)
            return std::make_unique<SimCameraSource>(*this, c);
    return nullptr;
}
