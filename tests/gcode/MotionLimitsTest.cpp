// Real programs through the interpreter with the motion library loaded: every move keeps to the axis
// limits the loaders gave, and the same moves queue in the planner as chained segments. The NumPy
// script re-checks the axis shares and the segment lengths on its own.
#include "GcodeTestSupport.h"
#include "MotionCheck.h"
#include "gcode/MotionInterface.h"
#include "gcode/MotionSide.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {
namespace fs = std::filesystem;

// Runs programs from this directory through the interpreter and checks their moves twice.
// CheckPrograms writes each program's rate and move records to a text file, QueueMoves sends the
// same moves to a fresh controller and appends the planner's segments, and the script then
// recomputes both from that file. The record helpers here work out each move's end and decide
// whether it is sent as a circle or a line.
fs::path CorpusRoot() {
    return fs::path(VK_CORPUS_DIR) / "gcode";
}

bool IsMove(int32_t op) {
    return op == CanonTraverse || op == CanonFeed || op == CanonFeedSegment || op == CanonArc;
}

// The end sits in different fields for each kind of record. Arcs use P4 and P5 for the centre, so
// their z is in P6, while a feed segment has it in P4.
Vector3 MoveEnd(const CanonRecord& r) {
    if (r.Op == CanonTraverse || r.Op == CanonFeed)
        return {r.P0, r.P1, r.P2};
    return {r.P2, r.P3, r.Op == CanonFeedSegment ? r.P4 : r.P6};
}

// Arc records keep a full centre only in the XY plane; there the centre is as far from the start as
// from the end. Other arcs go to the planner as lines to their end.
bool IsXyArc(const CanonRecord& r, const Vector3& start) {
    if (r.Op != CanonArc)
        return false;
    const double fromStart = std::hypot(start.x - r.P4, start.y - r.P5);
    const double fromEnd = std::hypot(r.P2 - r.P4, r.P3 - r.P5);
    // The tolerance grows with the radius but not below 0.001: a radius of 50 allows 0.05, a
    // radius of 0.2 still allows 0.001. A start on the centre is ruled out, as the planner refuses
    // such a circle.
    return fromStart > 0 && std::fabs(fromStart - fromEnd) <= 0.001 * std::max(1.0, fromStart);
}

class RecordWriter {
public:
    // 17 significant digits bring a double back exactly when it is read, so the script works with
    // the same values as the planner.
    explicit RecordWriter(const fs::path& file) : out_(file) { out_.precision(17); }
    std::ofstream& Out() { return out_; }
    // Each value is preceded by a space, so the caller has to write the row's tag first.
    void Values(std::initializer_list<double> values) {
        for (double v : values)
            out_ << ' ' << v;
    }
    void Vector(const Vector3& v) { Values({v.x, v.y, v.z}); }

private:
    std::ofstream out_;
};

// Sends the program's moves to a freshly started controller as line and circle commands until its
// queue is full, and writes each queued segment.
void QueueMoves(const std::vector<CanonRecord>& records, RecordWriter& writer, const std::string& name) {
    auto controller = std::make_unique<MotionControllerState>();
    MotionInterface motion(*controller);
    ASSERT_EQ(motion.MotionStart(), 0);
    ASSERT_EQ(motion.LoadMotionSettings(), 0);
    motion.EnableMotion();
    motion.SetMotionMode(2);
    const TrajectoryPlanner& planner = controller->planner;
    // These carry over from one record to the next: a move uses the latest rates and acceleration
    // seen before it.
    double used = 0, allowed = 0, acceleration = 0;
    Vector3 position{0, 0, 0};
    int32_t id = 0;
    for (const CanonRecord& r : records) {
        if (r.Op == CanonRateLimits) {
            used = r.P0;
            allowed = r.P1;
            // New rates drop the old acceleration, so an acceleration record has to follow them
            // before the next move or that move is sent with 0.
            acceleration = 0;
        } else if (r.Op == CanonAccelerationLimit) {
            acceleration = r.P0;
        }
        if (!IsMove(r.Op))
            continue;
        const bool circle = IsXyArc(r, position);
        const Vector3 end = MoveEnd(r);
        const Vector3 centre{circle ? r.P4 : 0, circle ? r.P5 : 0, position.z};
        const Vector3 normal{0, 0, circle ? static_cast<double>(r.Direction) : 0};
        // Read before sending, because the move that fills the queue is still accepted. Only the
        // one after it must be refused, and that ends the program's check.
        const bool full = planner.queue.full != 0;
        motion.Send(circle ? MotionAddCircle : MotionAddLine, [&](MotionCommand& c) {
            c.pose = end;
            c.centre = centre;
            c.normal = normal;
            c.turns = 0;
            c.velocity = used;
            c.velocityCap = allowed;
            c.acceleration = acceleration;
            c.motionType = r.Op == CanonTraverse ? 1 : r.Op == CanonFeed ? 2 : 3;
            c.id = ++id;
        });
        if (full) {
            EXPECT_EQ(controller->commandStatus, MotionCommandPlannerRefused) << name;
            return;
        }
        ASSERT_EQ(controller->commandStatus, MotionCommandTaken) << name << " move " << id;
        // The segment just added is the one before end in the ring. Adding the capacity first
        // keeps the index from going negative: with end 0 it gives capacity - 1.
        const PlannerSegment& s =
            planner.queue.storage[(planner.queue.end + planner.queue.capacity - 1) % planner.queue.capacity];
        std::ofstream& out = writer.Out();
        out << "seg " << (circle ? 'C' : 'L');
        writer.Vector(end);
        writer.Vector(centre);
        writer.Vector(normal);
        writer.Values({0, allowed, acceleration, s.target, s.maxVelocity, s.maxAcceleration});
        if (circle) {
            const PoseCircle& g = s.geometry.circle;
            for (const Vector3& v : {g.centre, g.normal, g.radialStart, g.perpendicular, g.helix})
                writer.Vector(v);
            writer.Values({g.radius, g.angle, g.spiral});
        } else {
            writer.Vector(s.geometry.line.start.position);
            writer.Vector(s.geometry.line.end.position);
        }
        out << '\n';
        // Follows the planner's own end point, since the next arc is tested and given its centre
        // height from here.
        position = end;
    }
}

void CheckPrograms(const std::vector<fs::path>& programs) {
    ResetInterpreterForTest();
    SetMotionSide(nullptr);
    const fs::path file = MotionCheckFile("limits");
    RecordWriter writer(file);
    for (const fs::path& path : programs) {
        const std::string name = fs::relative(path, CorpusRoot()).generic_string();
        ResetInterpreterForTest();
        std::unique_ptr<CanonList> list;
        GcodeExtents extents;
        GcodeRunFile(path.string(), list, &extents);
        // The start default is 1.0, so 1.2 shows that the loaders ran for this program and that
        // the rates below were worked out from their limits.
        ASSERT_EQ(Canon.maxVelocity[0], 1.2) << name;
        ASSERT_EQ(Canon.maxAcceleration[2], 120.0) << name;
        if (!list)
            continue;
        const std::vector<CanonRecord> records(list->Records().begin(), list->Records().end());
        writer.Out() << "program\n";
        for (const CanonRecord& r : records) {
            if (r.Op == CanonRateLimits)
                EXPECT_LE(r.P0, r.P1 * (1 + 1e-12)) << name << " line " << r.Line;
            if (!IsMove(r.Op) && r.Op != CanonRateLimits && r.Op != CanonAccelerationLimit)
                continue;
            writer.Out() << "rec " << r.Op;
            writer.Values({r.P0, r.P1, r.P2, r.P3, r.P4, r.P5, r.P6});
            writer.Out() << '\n';
        }
        QueueMoves(records, writer, name);
    }
    // Closing writes out the buffered rows; the script opens the file by name and would otherwise
    // miss the last ones.
    writer.Out().close();
    EXPECT_MOTION_CHECK_AGREES("limits", file);
}

// Programs with straight moves, XY arcs, helices, another plane and mixed units.
constexpr const char* SamplePrograms[] = {
    "ugs/circle_test.nc",
    "grbl/HSM_test.nc",
    "cncjs-gcode-toolpath/arc-zx-plane.nc",
    "cncjs/helical-thread-milling.gcode",
    "ugs/mixing_units.nc",
    "pcb2gcode/example_board/all.ngc",
};

TEST(CorpusSample, MoveRatesStayInsideTheLoadedAxisLimits) {
    if (!fs::is_directory(CorpusRoot()))
        GTEST_SKIP() << "no corpus at " << CorpusRoot();
    std::vector<fs::path> programs;
    for (const char* p : SamplePrograms)
        programs.push_back(CorpusRoot() / p);
    CheckPrograms(programs);
}

// The whole corpus: ctest -L corpus-full (sets VK_GCODE_CORPUS_FULL).
TEST(CorpusFull, MoveRatesStayInsideTheLoadedAxisLimits) {
    if (!std::getenv("VK_GCODE_CORPUS_FULL"))
        GTEST_SKIP() << "set VK_GCODE_CORPUS_FULL to check the whole corpus";
    if (!fs::is_directory(CorpusRoot()))
        GTEST_SKIP() << "no corpus at " << CorpusRoot();
    std::vector<fs::path> programs;
    for (const auto& e : fs::recursive_directory_iterator(CorpusRoot())) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".nc" || ext == ".ngc" || ext == ".gcode"))
            programs.push_back(e.path());
    }
    // Directory iteration has no fixed order, so sorting makes the case file and the order of
    // failures repeatable.
    std::sort(programs.begin(), programs.end());
    CheckPrograms(programs);
}
} // namespace
