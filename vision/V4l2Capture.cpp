// The real capture side: devices from sysfs, formats and controls through V4L2 ioctls, frames
// through OpenCV's V4L2 reader (it converts YUYV and MJPEG to 24-bit BGR) on a thread of our own.
// The reader lives in a module loaded on the first open (vision/capture).
#include "vision/CaptureBackend.h"

#include "base/CameraDeviceNames.h"
#include "base/Memory.h"
#include "imaging/VkOCV64.h"
#include "vision/capture/CaptureModule.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/videodev2.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Guards installedBackend, which stays null until the first GetCaptureBackend or SetCaptureBackend
// call.
std::mutex backendMutex;
std::shared_ptr<CaptureBackend> installedBackend;

// Owns one descriptor of a device node for the length of a query. Opening can fail, so callers
// check ok() before the first ioctl. Copying is deleted because two owners would close the same
// descriptor number twice, and the second close could hit a file opened in between.
class Fd {
public:
    explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Repeats a call that a signal interrupted, so that EINTR is not taken for the end of an
// enumeration or for a missing control. Other failures come back as a negative result.
int Xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Property numbers of the two kinds mapped onto V4L2 controls: kind 0 pan, tilt, roll, zoom,
// exposure, iris, focus; kind 1 brightness, contrast, hue, saturation, sharpness, gamma, colour
// enable, white balance, backlight compensation, gain. Each with its automatic control, if any.
struct ControlMap {
    uint32_t id;
    uint32_t autoId;
    // Needed per control because the meaning differs: for focus, hue, white balance and gain 0 is
    // manual and 1 automatic, while the exposure control is a menu with its own constants.
    int32_t autoManualValue; // value of autoId that means manual
    int32_t autoAutoValue;
};
// The property number is the index, so the order is fixed and a property without a V4L2 control
// keeps its place as a zero entry, as roll does at index 2.
constexpr ControlMap kCameraControls[] = {
    {V4L2_CID_PAN_ABSOLUTE, 0, 0, 0},
    {V4L2_CID_TILT_ABSOLUTE, 0, 0, 0},
    {0, 0, 0, 0},
    {V4L2_CID_ZOOM_ABSOLUTE, 0, 0, 0},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL,
     V4L2_EXPOSURE_APERTURE_PRIORITY},
    {V4L2_CID_IRIS_ABSOLUTE, 0, 0, 0},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 0, 1},
};
constexpr ControlMap kProcControls[] = {
    {V4L2_CID_BRIGHTNESS, 0, 0, 0},
    {V4L2_CID_CONTRAST, 0, 0, 0},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO, 0, 1},
    {V4L2_CID_SATURATION, 0, 0, 0},
    {V4L2_CID_SHARPNESS, 0, 0, 0},
    {V4L2_CID_GAMMA, 0, 0, 0},
    {V4L2_CID_COLOR_KILLER, 0, 0, 0},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 0, 1},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0, 0, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, 0, 1},
};

// Kind 0 with id 4 gives the exposure entry, kind 1 with id 7 white balance. Null means an unknown
// kind, a number outside the table or the zero entry for roll; the property methods then return
// false.
const ControlMap* FindControl(int kind, int id) {
    if (kind == 0 && id >= 0 && id < static_cast<int>(std::size(kCameraControls)))
        return kCameraControls[id].id ? &kCameraControls[id] : nullptr;
    if (kind == 1 && id >= 0 && id < static_cast<int>(std::size(kProcControls)))
        return &kProcControls[id];
    return nullptr;
}

// The reader module's functions, loaded once for the process on the first open; null when it
// cannot be loaded.
struct CaptureModule {
    decltype(&VkCaptureOpen) open = nullptr;
    decltype(&VkCaptureRead) read = nullptr;
    decltype(&VkCaptureClose) close = nullptr;
};

// The module lies beside libVkOCV64.so. Its full path, not the bare name: a name is looked up on
// the library path of the caller of dlopen, which is the sanitizer's runtime in a sanitized build.
std::string CaptureModulePath() {
    // dladdr finds the file that holds the given function, so the address of one from
    // libVkOCV64.so yields that library's directory. If the lookup fails, the bare name is left
    // for the loader's own search.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Exp_RotateScreenRGB), &info) == 0 || info.dli_fname == nullptr)
        return kCaptureModuleName;
    return (fs::path(info.dli_fname).parent_path() / kCaptureModuleName).string();
}

const CaptureModule* LoadCaptureModule() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failed load is remembered as well, so later opens fail without another attempt. The handle
    // is never closed, which keeps the function pointers valid until the process ends.
    static const CaptureModule module = [] {
        CaptureModule m;
        // RTLD_NOW resolves the module's symbols here, so a missing dependency shows up as a
        // failed load and not in the middle of a capture.
        void* handle = dlopen(CaptureModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            LogPrintf("Camera reader not loaded: %s\r\n", why != nullptr ? why : kCaptureModuleName);
            return m;
        }
        m.open = reinterpret_cast<decltype(&VkCaptureOpen)>(dlsym(handle, "VkCaptureOpen"));
        m.read = reinterpret_cast<decltype(&VkCaptureRead)>(dlsym(handle, "VkCaptureRead"));
        m.close = reinterpret_cast<decltype(&VkCaptureClose)>(dlsym(handle, "VkCaptureClose"));
        if (m.open == nullptr || m.read == nullptr || m.close == nullptr) {
            LogPrintf("Camera reader %s lacks its functions\r\n", kCaptureModuleName);
            // Clearing all three lets the test of open alone, in the return below, stand for the
            // whole set.
            m = {};
        }
        return m;
    }();
    return module.open != nullptr ? &module : nullptr;
}

// An open reader stream, closed with its owner.
struct StreamClose {
    void operator()(VkCaptureStream* stream) const {
        // A stream can only have come from a loaded module, so this gets the module already cached
        // and does not load it anew.
        if (const CaptureModule* m = LoadCaptureModule())
            m->close(stream);
    }
};
using StreamHandle = std::unique_ptr<VkCaptureStream, StreamClose>;

// Queries and property access open the device node afresh each time, so they work without a
// running stream. Frames come from a separate thread that exists from Open until Stop; Run and
// Pause merely switch whether it reads.
class V4l2Source final : public CaptureSource {
public:
    explicit V4l2Source(CaptureDeviceInfo device) : device_(std::move(device)) {}
    ~V4l2Source() override { Stop(); }

    std::vector<CaptureFormatInfo> Formats() override {
        std::vector<CaptureFormatInfo> out;
        Fd fd(device_.displayName);
        if (!fd.ok())
            return out;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Each of the three nested enumerations counts its index up until the driver refuses it,
        // which is how V4L2 marks the end of a list.
        for (desc.index = 0; Xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
            v4l2_frmsizeenum size{};
            size.pixel_format = desc.pixelformat;
            for (size.index = 0; Xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
                // Stepwise and continuous ranges have no single size to list. The break leaves
                // only this pixel format's sizes; the next format is still examined.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    break;
                v4l2_frmivalenum ival{};
                ival.pixel_format = desc.pixelformat;
                ival.width = size.discrete.width;
                ival.height = size.discrete.height;
                for (ival.index = 0; Xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
                    if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE || ival.discrete.denominator == 0)
                        break;
                    CaptureFormatInfo f;
                    f.width = static_cast<int32_t>(size.discrete.width);
                    f.height = static_cast<int32_t>(size.discrete.height);
                    f.fourcc = desc.pixelformat;
                    f.rgb24 =
                        desc.pixelformat == V4L2_PIX_FMT_BGR24 || desc.pixelformat == V4L2_PIX_FMT_RGB24;
                    // Frame time in 100 ns units: an interval of 1/30 s gives 10000000 / 30 =
                    // 333333, and from that a rate of about 30.00003. The 64-bit cast matters for
                    // intervals such as 1001/30000, whose product of 10010000000 does not fit in
                    // 32 bits.
                    f.avgTimePerFrame =
                        static_cast<int64_t>(ival.discrete.numerator) * 10000000 / ival.discrete.denominator;
                    f.frameRate = f.avgTimePerFrame > 0 ? 1e7 / static_cast<double>(f.avgTimePerFrame) : 0;
                    out.push_back(f);
                }
            }
        }
        return out;
    }

    bool SetFormat(const CaptureFormatInfo& format) override {
        // Only stored: a stream already open keeps its format until the next Open, which hands the
        // size and rate to the reader.
        format_ = format;
        return true;
    }

    bool Open(CaptureFrameSink sink, CaptureErrorNotify onError) override {
        // Ends an earlier stream and its thread first, since assigning to a thread that is still
        // joinable would terminate the process. If the new open then fails, the source is left
        // closed.
        Stop();
        const CaptureModule* module = LoadCaptureModule();
        if (module == nullptr)
            return false;
        StreamHandle capture(
            module->open(device_.displayName.c_str(), format_.width, format_.height, format_.frameRate));
        if (!capture)
            return false;
        capture_ = std::move(capture);
        sink_ = std::move(sink);
        onError_ = std::move(onError);
        // Stop leaves this flag set, so it must be cleared before the thread starts or the loop
        // would end at once. The stream and callbacks are also in place by then, as the thread
        // reads them without a lock.
        stop_ = false;
        // The thread starts idle; no frame is read until Run.
        running_ = false;
        thread_ = std::thread([this, module] { Loop(*module); });
        return true;
    }

    bool Run() override {
        if (!capture_)
            return false;
        running_ = true;
        return true;
    }
    bool Pause() override {
        if (!capture_)
            return false;
        running_ = false;
        return true;
    }
    void Stop() override {
        // The order matters: the thread uses the stream until it has been joined, so the stream is
        // released last. Stop must not be called from the sink or the error callback, because both
        // run on that thread and it would be joining itself. Calling it again, or before any Open,
        // does nothing.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        capture_.reset();
    }

    std::vector<int32_t> TakeErrors() override {
        std::lock_guard g(errorMutex_);
        std::vector<int32_t> out;
        // Swapping empties the list, so each error is handed out once.
        out.swap(errors_);
        return out;
    }

    bool GetPropertyRange(int kind, int id, CapturePropertyRange* out) override {
        const ControlMap* map = FindControl(kind, id);
        Fd fd(device_.displayName);
        if (!map || !fd.ok())
            return false;
        v4l2_queryctrl q{};
        q.id = map->id;
        // A driver may know a control yet mark it disabled; that counts as not offered.
        if (Xioctl(fd.get(), VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED))
            return false;
        out->minimum = q.minimum;
        out->maximum = q.maximum;
        out->step = q.step;
        out->defaultValue = q.default_value;
        v4l2_queryctrl qa{};
        qa.id = map->autoId;
        // Bit 2 is manual, bit 1 automatic: a control whose automatic partner answers the query
        // gives 3, otherwise 2.
        out->capsFlags = 2 | ((map->autoId && Xioctl(fd.get(), VIDIOC_QUERYCTRL, &qa) == 0) ? 1 : 0);
        return true;
    }

    bool GetProperty(int kind, int id, int32_t* value, int32_t* flags) override {
        const ControlMap* map = FindControl(kind, id);
        Fd fd(device_.displayName);
        if (!map || !fd.ok())
            return false;
        v4l2_control c{};
        c.id = map->id;
        if (Xioctl(fd.get(), VIDIOC_G_CTRL, &c) != 0)
            return false;
        *value = c.value;
        *flags = 2;
        if (map->autoId) {
            v4l2_control a{};
            a.id = map->autoId;
            // Whatever differs from the manual value counts as automatic, since exposure has more
            // than one automatic mode. If the partner cannot be read, manual is reported.
            if (Xioctl(fd.get(), VIDIOC_G_CTRL, &a) == 0 && a.value != map->autoManualValue)
                *flags = 1;
        }
        return true;
    }

    bool SetProperty(int kind, int id, int32_t value, int32_t flags) override {
        const ControlMap* map = FindControl(kind, id);
        Fd fd(device_.displayName);
        if (!map || !fd.ok())
            return false;
        const bool automatic = (flags & 1) != 0;
        // The mode is switched before the value is written, because a driver may refuse or
        // override a manual value while its automatic control is on. Bit 1 decides alone: flags of
        // 3 mean automatic, and the value is then ignored.
        if (map->autoId) {
            v4l2_control a{};
            a.id = map->autoId;
            a.value = automatic ? map->autoAutoValue : map->autoManualValue;
            Xioctl(fd.get(), VIDIOC_S_CTRL, &a);
        }
        if (automatic)
            return true;
        v4l2_control c{};
        c.id = map->id;
        c.value = value;
        return Xioctl(fd.get(), VIDIOC_S_CTRL, &c) == 0;
    }

private:
    void Loop(const CaptureModule& module) {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            // While paused nothing is read from the stream. The short sleep keeps the thread from
            // spinning, and Run or Stop is noticed after about 10 ms.
            if (!running_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            uint8_t* pixels = nullptr;
            int32_t bytes = 0;
            if (!module.read(capture_.get(), &pixels, &bytes)) {
                {
                    // The lock covers only the push and is released before the callback, so the
                    // callback may call TakeErrors at once without a deadlock.
                    std::lock_guard g(errorMutex_);
                    errors_.push_back(kCaptureErrorDeviceLost);
                }
                if (onError_)
                    onError_();
                // A failed read ends the thread for good; Run does not revive it, only another
                // Open does.
                break;
            }
            // The read succeeded but brought no picture, so the flags are checked again before the
            // next try.
            if (pixels == nullptr)
                continue;
            const auto t = std::chrono::steady_clock::now() - start;
            // Nanoseconds divided by 100 give the same 100 ns units as the formats' frame time: 40
            // ms after the start is 400000. The clock starts with the thread, so time spent paused
            // is included.
            const int64_t sampleTime = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100;
            // Runs on this thread with the reader's own pointer, so a slow sink delays the next
            // read and holds up Stop.
            sink_(sampleTime, pixels, bytes);
        }
    }

    CaptureDeviceInfo device_;
    CaptureFormatInfo format_;
    StreamHandle capture_;
    CaptureFrameSink sink_;
    CaptureErrorNotify onError_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::mutex errorMutex_;
    std::vector<int32_t> errors_;
};

class V4l2Backend final : public CaptureBackend {
public:
    bool EnumerateDevices(std::vector<CaptureDeviceInfo>* out) override {
        out->clear();
        std::error_code ec;
        const fs::path root("/sys/class/video4linux");
        if (!fs::exists(root, ec))
            return true; // no video device at all
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root, ec))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so sorting keeps the list stable between calls. The
        // order is by text: video10 comes before video2.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.rfind("video", 0) != 0)
                continue;
            CaptureDeviceInfo info;
            info.displayName = "/dev/" + name;
            Fd fd(info.displayName);
            // A node that cannot be opened is left out and does not fail the enumeration.
            if (!fd.ok())
                continue;
            v4l2_capability cap{};
            if (Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0)
                continue;
            // The general capabilities describe the whole device, device_caps this node alone. One
            // camera can have several nodes, and those that deliver no video, such as metadata
            // nodes, are dropped by the test below.
            const uint32_t caps =
                (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
                continue;
            info.friendlyName = reinterpret_cast<const char*>(cap.card);
            info.devicePath = SynthesiseVideoDevicePath("/sys", name);
            out->push_back(std::move(info));
        }
        return true;
    }

    std::unique_ptr<CaptureSource> Open(const CaptureDeviceInfo& device) override {
        return std::make_unique<V4l2Source>(device);
    }
};

} // namespace

std::shared_ptr<CaptureBackend> MakeV4l2CaptureBackend() {
    return std::make_shared<V4l2Backend>();
}

// The V4L2 backend is made on first use unless another was installed before. Callers get shared
// ownership, so a backend replaced later lives on while they hold it.
std::shared_ptr<CaptureBackend> GetCaptureBackend() {
    std::lock_guard g(backendMutex);
    if (!installedBackend)
        installedBackend = MakeV4l2CaptureBackend();
    return installedBackend;
}

void SetCaptureBackend(std::shared_ptr<CaptureBackend> backend) {
    std::lock_guard g(backendMutex);
    // Null brings the V4L2 backend back at the next GetCaptureBackend. The previous backend may be
    // destroyed here under the lock, so its destructor must not call either of these functions.
    installedBackend = std::move(backend);
}
