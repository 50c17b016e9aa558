#include "mainwindow/CameraWiring.h"

#include "base/ColorMap.h"
#include "base/Settings.h"
#include "board/DeskGlobals.h"
#include "board/DrawLayer.h"
#include "board/LayerDocument.h"
#include "board/ProjectObject.h"
#include "board/QImageCanvas.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "forms/TFormVideoControl.h"
#include "machine/link/MachineStatus.h"
#include "machine/sim/SimUsbBackend.h"
#include "mainwindow/Registration.h"
#include "mainwindow/RunPicture.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/CaptureCamera.h"
#include "vision/FootprintOverlay.h"
#include "vision/FrameDemand.h"
#include "vision/FrameLock.h"
#include "vision/ImageBuffer.h"
#include "vision/LiveViewPainter.h"
#include "vision/SimBoardPose.h"
#include "vision/SimulatedCamera.h"
#include "vision/VisionHost.h"
#include "vision/VisionStore.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

namespace {

// The board as the simulated top camera sees it: the usable desk drawn once by the layer engine;
// the capture threads scale the part under the camera out of it.
struct BoardPicture {
    RunPicture image;                // a large board's tens of MB of pixels, a tenth as runs
    double originX = 0, originY = 0; // picture pixel of desk point (0, 0)
    double ppiX = 1, ppiY = 1;
    // The top side's drill holes, desk inch: drawn at the camera's own scale so that their edges
    // stay round and their centres exact however far the camera zooms in.
    std::vector<ProjectHole> holes;
};
// Pixels per inch of the board picture: fine enough for the pads of a fine-pitch part, small
// enough for a large desk (a 12 x 10 in desk is 3600 x 3000 pixels).
constexpr double kBoardPictureDpi = 300.0;
constexpr int kMaxPictureSide = 6000;
// Rows of the board picture drawn at a time: a few MB of pixels at the widest picture.
constexpr int32_t kPictureBandRows = 256;
// Rows drawn above and below a band: more than any stroke, pad or text reaches across its edge.
constexpr int32_t kPictureBandMargin = 64;
constexpr double kSimFramesPerSecond = 5.0;
// Room round the objects' bounds in the board picture, for strokes and texts that reach past them.
constexpr double kDrawnMarginInch = 0.1;
// Drill holes show the dark space under the board.
constexpr QRgb kHoleColour = 0x101010;
// Solder mask green.
constexpr QRgb kBoardColour = 0x1c4e2a;

std::mutex g_pictureLock;
std::shared_ptr<const BoardPicture> g_picture; // under g_pictureLock
uint64_t g_pictureRevision = 0;                // counts the changes of the picture and the pose
uint64_t g_pictureSignature = 0;               // of the objects and view the picture was drawn from
uint32_t g_deskColour = 0x202020;              // QRgb of the plain desk
// The picture is to be drawn (under g_pictureLock): the project changed since it was drawn, or it
// never was. A camera that finds it so asks for it and gives no frame until it is drawn.
bool g_pictureStale = false;
bool g_pictureAsked = false;
int32_t g_pictureBandRows = kPictureBandRows;

std::shared_ptr<SimCameraBackend> g_sim;
// Whether the project is whole enough to be drawn for the camera (unset: always).
std::function<bool()> g_pictureDrawable;
// The posed board's renderer while a pose is set (under g_pictureLock); the picture is frozen then.
std::shared_ptr<const SimDeskRenderer> g_posed;

// An FNV-1a digest of values.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void operator()(double value) {
        uint64_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        std::memcpy(&bits, &value, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    }
};

// Changes when an object is added, removed, moved, turned, shown or hidden, or the desk changes.
uint64_t ProjectSignature() {
    Digest mix;
    mix(ProjectObjectList.changeCount);
    mix(ProjectObjectList.count);
    mix(GetDeskUsableWidth());
    mix(GetDeskUsableHeight());
    mix(LiveViewState.RasterDpi);
    for (const ProjectObject* o : ProjectObjectList) {
        mix(o->x);
        mix(o->y);
        mix(o->angle);
        mix(o->visible);
        mix(o->side);
        mix(static_cast<double>(reinterpret_cast<uintptr_t>(o->document.get())));
    }
    return mix.h;
}

// What the simulated cameras draw besides the pose and their settings: the parts and the paste on
// the simulated desk and the board picture. A camera draws its next frame afresh when it changes.
uint64_t SimSceneRevision() {
    Digest mix;
    if (const std::shared_ptr<sim::SimController> controller = sim::InstalledSimController()) {
        for (const sim::SimPart& p : controller->Parts()) {
            for (const double v : {p.xInch, p.yInch, p.angleDeg, p.lengthInch, p.widthInch, p.terminalInch})
                mix(v);
            mix(static_cast<double>(p.state));
        }
        const std::vector<sim::SimPasteDot> dots = controller->PasteDots();
        mix(static_cast<double>(dots.size()));
        if (!dots.empty())
            for (const double v : {dots.back().xInch, dots.back().yInch, dots.back().diameterInch})
                mix(v);
    }
    std::lock_guard lock(g_pictureLock);
    mix(static_cast<double>(g_pictureRevision));
    mix(static_cast<double>(g_deskColour));
    return mix.h;
}

// A disc round a desk point (inch) in a camera picture; nothing when it lies outside.
void DrawDeskDisc(QPainter& painter, const SimCameraView& view, const QImage& image, double x, double y,
                  double diameter) {
    const QPointF c = SimPicturePoint(view, image, x, y);
    const double cx = c.x(), cy = c.y();
    const double rx = diameter / 2 * view.pixelsPerInchX, ry = diameter / 2 * view.pixelsPerInchY;
    if (cx + rx < 0 || cy + ry < 0 || cx - rx > image.width() || cy - ry > image.height())
        return;
    painter.drawEllipse(QPointF(cx, cy), rx, ry);
}

// The boards' own surface under their layers, as the camera sees a board lying on the desk: the
// drawing's background is the desk's colour, and the hole detector needs the board around a hole
// lighter than the hole. Dimmer than the copper, so that a hole in a pad stays the pad's hole.
void DrawBoardSurface(QImage& image) {
    QPainter painter(&image);
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->visible || !o->document ||
            !(IsRasterLayerKind(o->document->kind) || o->document->kind == kLayerDrill))
            continue;
        ScreenRect r;
        if (o->GetScreenRect(r, 0, 0, false))
            painter.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)), QColor(kBoardColour));
    }
}

// The picture pixels the visible objects and the holes cover under the view `v` (the objects
// refreshed for it), with a margin for strokes that reach past an object's bounds; the whole desk
// when an object cannot say where it lies.
QRect DrawnArea(const ViewState& v, const std::vector<ProjectHole>& holes, double pixelsPerInch) {
    const int margin = static_cast<int>(std::ceil(kDrawnMarginInch * pixelsPerInch));
    QRect area;
    // Under a one-sided view an object of the other side has no screen rectangle, yet a place:
    // it is covered too (it took the whole desk, 40 MB of picture, for every two-sided board).
    const char shownSide = ViewSide;
    ViewSide = 0;
    bool placed = true;
    for (ProjectObject* o : ProjectObjectList) {
        if (!o->visible || !o->document)
            continue;
        ScreenRect r;
        placed = o->GetScreenRect(r, margin, margin, false);
        if (!placed)
            break;
        area |= QRect(QPoint(std::min(r.left, r.right), std::min(r.top, r.bottom)),
                      QPoint(std::max(r.left, r.right), std::max(r.top, r.bottom)));
    }
    ViewSide = shownSide;
    if (!placed)
        return QRect(0, 0, std::numeric_limits<int>::max() / 2, std::numeric_limits<int>::max() / 2);
    for (const ProjectHole& h : holes) {
        const ViewPoint c = DeskToView(v, h.x, h.y);
        const int half = static_cast<int>(std::ceil(h.diameter / 2 * pixelsPerInch)) + margin;
        area |= QRect(static_cast<int>(c.x) - half, static_cast<int>(c.y) - half, 2 * half + 1, 2 * half + 1);
    }
    return area;
}

MachinePositionSteps ToolPosition() {
    const MachinePositionGlobals& p = MachinePosition();
    return {p.x.load(), p.y.load(), p.z.load()};
}

} // namespace

std::shared_ptr<SimCameraBackend> SimulatedCameras() {
    return g_sim;
}

namespace {

// The operator at work: what a click, the wheel or a key changes (a detection switch, a camera
// setting, the camera window opened) shows in the next frames of the simulated cameras, which
// make none of a scene at rest otherwise.
class OperatorInputWantsFrames final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            vision::WantFrames();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Installed with the first simulated cameras, for the application's life.
QPointer<QObject> g_operatorInput;

} // namespace

namespace {

// A wait on a camera, a camera window or the operator's input wants frames: on the UI thread, a
// board picture still to be drawn is drawn before the camera's next frame, whatever the wait
// dispatches meanwhile.
void DrawWantedSimBoardPicture() {
    if (qApp == nullptr || QThread::currentThread() != qApp->thread())
        return;
    if (g_pictureDrawable && !g_pictureDrawable())
        return;
    DrawSimBoardPicture();
}

} // namespace

void SetSimBoardPictureDrawable(std::function<bool()> drawable) {
    g_pictureDrawable = std::move(drawable);
}

void StartVision(bool simulate) {
    SetDefaultCameraConfig();
    CreateFrameLock();
    CreateVisionStore();
    CreateFootprintOverlay();
    CreateComponentImages(32, 32);
    if (VisionHooks().machinePosition == nullptr)
        VisionHooks().machinePosition = &ToolPosition;
    if (!simulate)
        return; // the camera window starts the real cameras when it opens
    g_sim = std::make_shared<SimCameraBackend>();
    // Each frame is drawn and analysed in full: a few a second keep a simulated session light on
    // the processor and still show every move.
    g_sim->SetFrameRateOverride(kSimFramesPerSecond);
    g_sim->SetRenderer(&RenderSimCamera);
    // A camera nobody looks at makes no frames, and a scene at rest is not drawn again.
    g_sim->SetFramesOnDemand(&SimSceneRevision);
    // The board picture is drawn on the UI thread (the layer engine draws through process-wide
    // state) when the top camera first looks: that camera waits for it.
    g_sim->SetSceneReady([](bool bottomCamera) {
        if (bottomCamera)
            return true;
        std::lock_guard lock(g_pictureLock);
        if (!g_pictureStale || g_posed)
            return true;
        g_pictureAsked = true;
        return false;
    });
    if (!g_operatorInput && qApp != nullptr) {
        g_operatorInput = new OperatorInputWantsFrames(qApp);
        qApp->installEventFilter(g_operatorInput);
    }
    SetCaptureBackend(g_sim);
    vision::SetFramesWantedHook(&DrawWantedSimBoardPicture);
    RefreshSimBoardPicture(true);
}

void StartSimulatedCameras() {
    // The camera window may have started them already.
    if (g_sim && !HasActiveCamera())
        StartAllCameras(nullptr);
}

void StopVision() {
    // The camera controls work on the camera: closed before it goes.
    CloseVideoControlForm();
    StopAllCameras();
    if (g_sim) {
        vision::SetFramesWantedHook(nullptr);
        SetCaptureBackend(nullptr);
        g_sim.reset();
    }
    std::lock_guard lock(g_pictureLock);
    g_picture.reset();
    g_posed.reset();
    g_pictureSignature = 0;
    g_pictureStale = g_pictureAsked = false;
}

void SetSimBoardPose(const SimBoardPose& pose) {
    // The board is frozen as the project shows it now.
    DrawSimBoardPicture();
    auto posed = std::make_shared<const SimDeskRenderer>(PosedBoardRenderer(&RenderSimBoard, pose));
    std::lock_guard lock(g_pictureLock);
    g_posed = std::move(posed);
    ++g_pictureRevision;
}

void ClearSimBoardPose() {
    {
        std::lock_guard lock(g_pictureLock);
        g_posed.reset();
        ++g_pictureRevision;
    }
    RefreshSimBoardPicture(true);
}

void RefreshSimBoardPicture(bool force) {
    if (!g_sim)
        return;
    {
        std::lock_guard lock(g_pictureLock);
        if (g_posed)
            return; // the board lies where it lies
    }
    const uint64_t signature = ProjectSignature();
    if (!force && signature == g_pictureSignature)
        return;
    g_pictureSignature = signature;
    g_deskColour = QImageCanvas::ToQColor(ColorMapColour("Desktop")).rgb();
    // An empty desk is its colour alone; a board is drawn when a camera first looks at it (a
    // session that never looks keeps no picture), before that camera's next frame.
    const bool empty = ProjectObjectList.count == 0 && CollectProjectHoles(0).empty();
    std::lock_guard lock(g_pictureLock);
    g_picture.reset();
    g_pictureStale = !empty;
    g_pictureAsked = false;
    ++g_pictureRevision;
}

bool SimBoardPictureAsked() {
    std::lock_guard lock(g_pictureLock);
    return g_pictureStale && g_pictureAsked;
}

void DrawSimBoardPicture() {
    {
        std::lock_guard lock(g_pictureLock);
        if (!g_pictureStale || g_posed)
            return;
    }
    std::vector<ProjectHole> holes = CollectProjectHoles(0);
    const double usableW = std::max(0.1, GetDeskUsableWidth());
    const double usableH = std::max(0.1, GetDeskUsableHeight());
    const double dpi = std::min(kBoardPictureDpi, kMaxPictureSide / std::max(usableW, usableH));
    ViewState v = LiveViewState;
    DeskFrame frame;
    frame.leftMargin = DeskMarginLeft;
    frame.rightMargin = DeskMarginRight;
    frame.bottomMargin = DeskMarginBottom;
    frame.topMargin = DeskMarginTop;
    if (v.ScreenDpi <= 0)
        v.ScreenDpi = 96.0;
    if (v.RasterDpi <= 0)
        v.RasterDpi = 1000.0;
    SetZoom(v, frame, dpi / v.ScreenDpi * 100.0);
    v.ScrollX = v.ScrollY = 0;
    // Scroll so that the top left of the usable desk is the picture's top left.
    const ViewPoint topLeft = DeskToView(v, 0, usableH);
    v.ScrollX = -static_cast<int32_t>(std::lround(topLeft.x));
    v.ScrollY = -static_cast<int32_t>(std::lround(topLeft.y));
    const ViewPoint o = DeskToView(v, 0, 0);
    const ViewPoint one = DeskToView(v, 1, 1);

    const int deskW = static_cast<int>(std::ceil(usableW * (one.x - o.x))) + 1;
    const int deskH = static_cast<int>(std::ceil(usableH * (o.y - one.y))) + 1;

    // The layer engine draws with the live record, straight (no screen rotation); both are
    // restored for the desk view.
    const ViewState saved = LiveViewState;
    const int32_t savedRotation = ScreenRotationMode;
    ScreenRotationMode = 0;
    LiveViewState = v;
    for (ProjectObject* object : ProjectObjectList)
        object->Refresh(&LiveViewState);
    // Only the boards' part of the desk is drawn: the rest is the desk's colour, which the camera
    // fills in, and a whole-desk picture is some 40 MB filled on the UI thread.
    const QRect crop = DrawnArea(v, holes, one.x - o.x).intersected(QRect(0, 0, deskW, deskH));
    if (!crop.isEmpty()) {
        v.ScrollX -= crop.left();
        v.ScrollY -= crop.top();
    }
    const ViewPoint shifted = DeskToView(v, 0, 0);

    auto picture = std::make_shared<BoardPicture>();
    picture->originX = shifted.x;
    picture->originY = shifted.y;
    picture->ppiX = one.x - o.x;
    picture->ppiY = o.y - one.y;
    picture->holes = std::move(holes);
    if (!crop.isEmpty()) {
        const bool draws = ProjectObjectList.count > 0 && picture->ppiX > 0 && picture->ppiY > 0;
        // The top camera does not see the layers of the board's underside.
        std::vector<ProjectObject*> underside;
        if (draws)
            for (ProjectObject* object : ProjectObjectList) {
                int side = 0;
                if (object->visible && LayerKindSide(object->kind, &side) && side == 1)
                    underside.push_back(object);
            }
        ::Canvas* const savedCanvas = DrawCanvas;
        // Drawn a band of rows at a time, each band's runs taken before the next is drawn: the
        // whole picture's pixels (tens of MB for a large board) are never held at once.
        // Each band is drawn with rows above and below it: what crosses the band's edges is drawn
        // as in the whole picture.
        QImage drawn;
        const auto paintBand = [&](QImage& band, int32_t top) {
            band.fill(g_deskColour);
            if (!draws)
                return;
            const int32_t above = std::min(top, kPictureBandMargin);
            const int32_t below = std::min(crop.height() - top - band.height(), kPictureBandMargin);
            const QSize size(band.width(), above + band.height() + below);
            if (drawn.size() != size)
                drawn = QImage(size, QImage::Format_RGB32);
            drawn.fill(g_deskColour);
            LiveViewState = v;
            LiveViewState.ScrollY = v.ScrollY - (top - above);
            for (ProjectObject* object : ProjectObjectList)
                object->Refresh(&LiveViewState);
            DrawBoardSurface(drawn);
            for (ProjectObject* object : underside)
                object->visible = false;
            {
                QImageCanvas canvas(drawn);
                DrawCanvas = &canvas;
                // The buffer's cached pen and last point belong to the previous band's canvas.
                PolylineBuffer::Begin();
                const ScreenRect clip{0, 0, drawn.width(), drawn.height()};
                DrawProjectObjects(&clip);
                PolylineBuffer::FlushContinue();
                PolylineBuffer::lastX = PolylineBuffer::lastY = PolylineBuffer::kNoPoint;
                canvas.Finish();
            }
            DrawCanvas = savedCanvas;
            for (ProjectObject* object : underside)
                object->visible = true;
            QPainter(&band).drawImage(QPoint(0, 0), drawn, QRect(0, above, band.width(), band.height()));
        };
        picture->image = RunPicture(crop.width(), crop.height(), g_pictureBandRows, paintBand);
    }
    ScreenRotationMode = savedRotation;
    LiveViewState = saved;
    for (ProjectObject* object : ProjectObjectList)
        object->Refresh(&LiveViewState);
    std::lock_guard lock(g_pictureLock);
    g_picture = std::move(picture);
    g_pictureStale = false;
    g_pictureAsked = false;
    ++g_pictureRevision;
}

QImage SimBoardPicturePixels() {
    std::lock_guard lock(g_pictureLock);
    return g_picture ? g_picture->image.Copy(g_picture->image.Rect()) : QImage();
}

std::vector<ProjectHole> SimBoardPictureHoles() {
    std::lock_guard lock(g_pictureLock);
    return g_picture ? g_picture->holes : std::vector<ProjectHole>{};
}

void SetSimBoardPictureBandRows(int32_t rows) {
    g_pictureBandRows = rows > 0 ? rows : kPictureBandRows;
}

QSize SimBoardPictureSize() {
    DrawSimBoardPicture();
    std::lock_guard lock(g_pictureLock);
    return g_picture ? g_picture->image.Rect().size() : QSize();
}

void RenderSimBoard(const SimCameraView& view, QImage& image) {
    std::shared_ptr<const BoardPicture> picture;
    {
        std::lock_guard lock(g_pictureLock);
        picture = g_picture;
    }
    image.fill(g_deskColour);
    if (!picture || view.pixelsPerInchX <= 0 || view.pixelsPerInchY <= 0)
        return;
    // Target column = sx * scale + offset (and the same for rows, Y of both pointing down).
    const double sx = view.pixelsPerInchX / picture->ppiX;
    const double sy = view.pixelsPerInchY / picture->ppiY;
    const QPointF centre = SimPictureCentre(image.width(), image.height());
    const double dx = centre.x() - picture->originX * sx - view.deskX * view.pixelsPerInchX;
    const double dy = centre.y() - picture->originY * sy + view.deskY * view.pixelsPerInchY;
    // Only the part of the picture under the camera is scaled.
    const QRectF wanted((0 - dx) / sx, (0 - dy) / sy, image.width() / sx, image.height() / sy);
    const QRectF source = wanted.intersected(QRectF(picture->image.Rect()));
    QPainter painter(&image);
    if (!source.isEmpty()) {
        const QRectF target(source.x() * sx + dx, source.y() * sy + dy, source.width() * sx,
                            source.height() * sy);
        // Only the pixels the scaling can read are unpacked: the source's, two more each side.
        const QRect part = source.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(picture->image.Rect());
        painter.drawImage(target, picture->image.Copy(part), source.translated(-part.topLeft()));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(kHoleColour));
    for (const ProjectHole& h : picture->holes)
        DrawDeskDisc(painter, view, image, h.x, h.y, h.diameter);
}

void RenderSimCamera(const SimCameraView& view, QImage& image) {
    std::vector<SimCameraPart> onDesk;
    std::optional<SimCameraPart> held;
    if (const std::shared_ptr<sim::SimController> controller = sim::InstalledSimController())
        for (const sim::SimPart& p : controller->Parts()) {
            const SimCameraPart drawn{p.xInch,      p.yInch,     p.angleDeg,
                                      p.lengthInch, p.widthInch, p.terminalInch};
            if (p.state == sim::SimPartState::Held)
                held = drawn;
            else
                onDesk.push_back(drawn);
        }
    if (view.bottomCamera) {
        RenderBottomView(view, held ? &*held : nullptr, image);
        return;
    }
    std::shared_ptr<const SimDeskRenderer> posed;
    {
        std::lock_guard lock(g_pictureLock);
        posed = g_posed;
    }
    if (posed)
        (*posed)(view, image);
    else
        RenderSimBoard(view, image);
    DrawSimParts(view, onDesk, image);
    if (const std::shared_ptr<sim::SimController> controller = sim::InstalledSimController())
        DrawSimPaste(view, controller->PasteDots(), image);
}

void DrawSimPaste(const SimCameraView& view, const std::vector<sim::SimPasteDot>& dots, QImage& image) {
    if (dots.empty() || view.pixelsPerInchX <= 0 || view.pixelsPerInchY <= 0)
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Grey paste, bright against the dark desk.
    painter.setBrush(QColor(200, 200, 196));
    for (const sim::SimPasteDot& d : dots)
        DrawDeskDisc(painter, view, image, d.xInch, d.yInch, d.diameterInch);
}

void SetVisionMachineResolution(double stepsPerInchX, double stepsPerInchY) {
    if (stepsPerInchX >= 1 && stepsPerInchX <= 1e6)
        MachineResolutionX = stepsPerInchX;
    if (stepsPerInchY >= 1 && stepsPerInchY <= 1e6)
        MachineResolutionY = stepsPerInchY;
}

double ActiveCameraFrameRate() {
    CaptureCamera* active = ActiveCapture;
    return active != nullptr && IsLiveCapture(active) ? active->frameRate : 0;
}

bool TakeVideoFrame() {
    CaptureCamera* active = ActiveCapture;
    if (active == nullptr || !IsLiveCapture(active))
        return false;
    return active->callback && active->callback->frameCounter.load() > 0;
}

int32_t TakeVideoError(intptr_t capture) {
    auto* camera = reinterpret_cast<CaptureCamera*>(capture);
    // A posted error may name a camera destroyed since.
    if (camera == nullptr || !IsLiveCapture(camera))
        return 0;
    int32_t last = 0;
    camera->ProcessGraphEvents(&last);
    if (last != 0) {
        CloseVideoControlForm();
        StopAllCameras();
    }
    return last;
}

bool CopyActiveFrame(int32_t* width, int32_t* height, std::vector<uint8_t>* pixels) {
    FrameLockGuard guard;
    CaptureCamera* active = ActiveCapture;
    if (active == nullptr || !active->callback || active->callback->frameCounter.load() == 0)
        return false;
    const VideoFrameGrabCallback& cb = *active->callback;
    *width = cb.outputWidth;
    *height = cb.outputHeight;
    const size_t bytes = static_cast<size_t>(cb.outputWidth) * static_cast<size_t>(cb.outputHeight) * 3;
    if (cb.frameBuffer.size() < bytes)
        return false;
    pixels->assign(cb.frameBuffer.begin(), cb.frameBuffer.begin() + static_cast<std::ptrdiff_t>(bytes));
    return true;
}

bool UseActiveFrame(const std::function<void(const LiveViewFrame& frame)>& use) {
    FrameLockGuard guard;
    CaptureCamera* active = ActiveCapture;
    LiveViewFrame frame;
    if (active != nullptr && active->callback && active->callback->frameCounter.load() > 0) {
        const VideoFrameGrabCallback& cb = *active->callback;
        if (cb.frameBuffer.size() >=
            static_cast<size_t>(cb.outputWidth) * static_cast<size_t>(cb.outputHeight) * 3)
            frame = {cb.frameBuffer.data(), cb.outputWidth, cb.outputHeight};
    }
    use(frame);
    return frame.pixels != nullptr;
}

bool ObjectDetectionRuns() {
    return CanRunObjectDetection();
}

bool TakePaintedFrameFlag() {
    return TakeFramePaintedFlag();
}

CaptureNotifyTarget* CameraWindowNotifyTarget() {
    // No capture event is acted on: a failing camera reports through its video error message.
    class WindowNotify final : public CaptureNotifyTarget {
    public:
        void PostCaptureEvent(uint32_t, intptr_t, intptr_t) override {}
    };
    static WindowNotify notify;
    return &notify;
}
