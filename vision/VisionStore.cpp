/*
 * Keeps the latest frame and the detected objects under one recursive lock and answers searches on
 * them. UpdateObjects merges a new detection list with the remembered objects, wakes the waiters
 * and, if the flags allow, scores the objects against the first component image. The scoring and
 * the searches rewrite the candidate and match fields of the stored objects, so those marks belong
 * to whichever ran last. Matching cuts each object out of a private copy of the stored frame,
 * taking the lock again on the way, which is why the lock has to be recursive.
 */
#include "vision/VisionStore.h"

#include "base/Memory.h"
#include "platform/Wakeups.h"
#include "vision/CameraConfig.h"
#include "vision/CameraSlots.h"
#include "vision/ImageBuffer.h"
#include "vision/VisionHost.h"

#include <cmath>
#include <cstring>

VisionStore* TheVisionStore = nullptr;

namespace {

// Compared with squared distances, so it stands for a million pixels; an object must be nearer
// than that to be chosen.
constexpr double kFarAway = 1e12;

// Rounds both sides up to a multiple of 32 and counts three bytes per pixel: 1920 by 1080 becomes
// 1920 * 1088 * 3 = 6266880.
inline int64_t CaptureBufferSize(int64_t w, int64_t h) {
    return (w + 31) / 32 * 32 * ((h + 31) / 32 * 32) * 3;
}

void ClearMatch(DetectedObject& o) {
    o.candidate = 0;
    o.matchValue = 0;
    o.matchScore = 0;
}

} // namespace

bool CreateVisionStore() {
    if (!TheVisionStore)
        TheVisionStore = new VisionStore();
    return true;
}

void DestroyVisionStore() {
    delete TheVisionStore;
    // Resetting the pointer makes a second call harmless and lets CreateVisionStore build a new
    // store.
    TheVisionStore = nullptr;
}

bool PassesSizeTest(const DetectedObject& object, double expectedLong, double expectedShort) {
    // The negated form also counts a NaN size as not set, so such a test passes.
    if (!(expectedLong > 0.0001 && expectedShort > 0.0001))
        return true;
    const float L = static_cast<float>(expectedLong);
    const float S = static_cast<float>(expectedShort);
    const float a = static_cast<float>(object.longSide);
    const float b = static_cast<float>(object.shortSide);
    const auto pct = [](float d, float ref) { return d / ref * 100.0f; };
    // One side within 5 pixels is enough, while the percentage has to hold for both. For an
    // expected 400 by 200, an object of 415 by 209 passes on 3.75 % and 4.5 %.
    const bool straight = std::fabs(L - a) <= 5.0f || std::fabs(S - b) <= 5.0f ||
                          (pct(std::fabs(L - a), L) <= 5.0f && pct(std::fabs(S - b), S) <= 5.0f);
    const bool crossed = std::fabs(S - a) <= 5.0f || std::fabs(L - b) <= 5.0f ||
                         (pct(std::fabs(L - b), L) <= 5.0f && pct(std::fabs(S - a), S) <= 5.0f);
    return straight || crossed;
}

bool VisionStore::StoreFrame(const uint8_t* data, int size, int width, int height) {
    VisionStoreLock guard(*this);
    if (size < 0)
        size = 0;
    if (static_cast<std::size_t>(size) != frame.size()) {
        // The dimensions go to zero before the buffer changes size, so a null source or a failed
        // allocation leaves no old dimensions beside new contents.
        frameWidth = frameHeight = 0;
        try {
            frame.assign(static_cast<std::size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            FreeList(frame);
        }
    }
    // With null data and an unchanged size, the earlier frame and its dimensions stay.
    if (data && size > 0 && frame.size() == static_cast<std::size_t>(size)) {
        std::memcpy(frame.data(), data, frame.size());
        frameWidth = width;
        frameHeight = height;
    }
    return true;
}

bool VisionStore::UpdateObjects(DetectedObjectList* list) {
    {
        VisionStoreLock guard(*this);
        if (!list) {
            objects.clear();
            updateCount = 0;
            return false;
        }
        // A list without items or with a negative count acts as an empty detection: it still ages
        // the old objects.
        const int n = list->items ? std::max(list->count, 0) : 0;
        std::vector<DetectedObject> merged;
        bool allocated = true;
        try {
            merged.reserve(objects.size() + static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            // Without memory for the merge the old list stays as it was, not even aged, though the
            // update still counts.
            allocated = false;
        }
        if (allocated) {
            DetectedObject* fresh = list->items;
            // Every new detection is current; the merge below only passes old match results on.
            for (int k = 0; k < n; ++k)
                fresh[k].alive = 1;
            for (DetectedObject& old : objects) {
                if (!old.alive)
                    continue;
                // The value before the decrement decides: an object stored with 3 survives
                // unmatched updates at 3, 2 and 1 and is dropped at the fourth.
                const int32_t before = old.lifetime--;
                if (before <= 0) {
                    old.alive = 0;
                    continue;
                }
                for (int k = 0; k < n; ++k) {
                    const DetectedObject& nw = fresh[k];
                    const double r = 0.5 * std::min(nw.longSide, nw.shortSide);
                    const double dx = nw.centreX - old.centreX;
                    const double dy = nw.centreY - old.centreY;
                    // An old object is the same one when its centre lies within half the shorter
                    // side of the new. For a new 40 by 20 object the radius is 10: an offset of 6
                    // and 7 (85 < 100) matches, 8 and 7 (113) does not. The old entry is then
                    // dropped and its score lives on in the new one.
                    if (r * r > dx * dx + dy * dy) {
                        old.alive = 0;
                        fresh[k].matchScore = old.matchScore;
                        fresh[k].matchValue = old.matchValue;
                        break;
                    }
                }
            }
            for (const DetectedObject& old : objects)
                if (old.alive)
                    merged.push_back(old);
            for (int k = 0; k < n; ++k)
                if (fresh[k].alive) {
                    fresh[k].lifetime = 3;
                    merged.push_back(fresh[k]);
                }
            objects.swap(merged);
        }
        ++updateCount;
    }
    // The inner scope has ended, so this function no longer holds the store lock when the waiters
    // wake and want it.
    platform::WakeWaiters(); // the waits for detected objects
    const VisionHostFlags& f = VisionFlags();
    if (f.detectObjects && f.cameraMode == 1 && !f.visionPaused[0] && !f.visionPaused[1] &&
        !IsBottomCameraActive())
        ScoreObjectsAgainstTemplate(ComponentImages[0].get(), f.scorePreference ? 0.5 : 0.15);
    // The list is read afresh, since another thread may have changed it after the merge.
    VisionStoreLock guard(*this);
    return !objects.empty();
}

bool VisionStore::MatchObject(DetectedObject& object, const ImageBuffer& templ) {
    std::unique_ptr<ImageBuffer> cut;
    if (!CutObjectImage(&object, &cut, false) || !cut)
        return false;
    ImageMatchResult result;
    double rotation = 0;
    const bool compared =
        templ.MatchAgainst(cut->width, cut->height, 24, cut->planes[0].data(), &result, &rotation);
    // These fields are filled even when the comparison reports failure, so the candidate loops
    // test the return value as well as the score.
    object.matchScore = result.score;
    object.matchValue = rotation;
    object.matchExtra = result.scoreGap;
    return compared;
}

void VisionStore::ScoreObjectsAgainstTemplate(const ImageBuffer* templ, double threshold) {
    if (!templ)
        return;
    VisionStoreLock guard(*this);
    if (objects.empty() || updateCount == 0)
        return;
    for (DetectedObject& o : objects) {
        ClearMatch(o);
        if (!PassesSizeTest(o, templ->expectedLong, templ->expectedShort))
            continue;
        o.candidate = 1;
        // With a template that is not valid, the size test alone makes a candidate.
        if (templ->valid) {
            const bool compared = MatchObject(o, *templ);
            if (!compared || o.matchScore < threshold)
                o.candidate = 0;
        }
    }
}

// Marks the candidates first, then picks in up to two passes: the best object, then the next one
// with the first left out. A null best ends the search before either pass, so it returns false
// even if second is given.
bool VisionStore::FindBestObject(double x, double y, double expectedLong, double expectedShort,
                                 DetectedObject* best, DetectedObject* second, const ImageBuffer* templ,
                                 double threshold, bool noTemplateScoring) {
    const VisionHostFlags& f = VisionFlags();
    const bool scoring = noTemplateScoring ? false : f.scorePreference.load();
    const bool templateCheck = f.templateCheck;
    if (best)
        *best = DetectedObject{};
    if (second)
        *second = DetectedObject{};
    VisionStoreLock guard(*this);
    if (objects.empty() || updateCount == 0)
        return false;
    const bool useTemplate = templ && templateCheck && templ->valid;
    for (DetectedObject& o : objects) {
        ClearMatch(o);
        if (!PassesSizeTest(o, expectedLong, expectedShort))
            continue;
        o.candidate = 1;
        if (scoring && useTemplate) {
            const bool compared = MatchObject(o, *templ);
            if (!compared || o.matchScore < threshold)
                o.candidate = 0;
        }
    }
    int chosenFirst = -1;
    bool found = false;
    for (int pass = 1; pass <= 2; ++pass) {
        DetectedObject* out = pass == 1 ? best : second;
        if (!out)
            break;
        // Stays 0 when the pass finds nothing, so the caller can tell an unfilled result by alive.
        out->alive = 0;
        const bool byScore =
            (scoring && templateCheck) || (pass == 2 && !scoring && f.scorePreference && templateCheck);
        int chosen = -1;
        double bestValue = byScore ? 0.0 : kFarAway;
        for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
            const DetectedObject& o = objects[i];
            if (!o.candidate || i == chosenFirst)
                continue;
            if (byScore) {
                if (o.matchScore > 0 && o.matchScore > bestValue) {
                    bestValue = o.matchScore;
                    chosen = i;
                }
            } else {
                const double d = (o.centreX - x) * (o.centreX - x) + (o.centreY - y) * (o.centreY - y);
                // The strict comparison lets the earlier entry win a tie, and the merge lists
                // remembered objects before new ones.
                if (d < bestValue) {
                    bestValue = d;
                    chosen = i;
                }
            }
        }
        if (chosen < 0)
            break;
        // Matching before the copy below gives the result a fresh score and rotation, also when
        // the candidates were not scored.
        if (useTemplate)
            MatchObject(objects[chosen], *templ);
        *out = objects[chosen];
        out->alive = 1;
        if (pass == 1) {
            chosenFirst = chosen;
            found = true;
        }
    }
    return found;
}

bool VisionStore::FindObjectNearPoint(double x, double y, double expectedLong, double expectedShort,
                                      DetectedObject* out, double radiusInch) {
    // Converts the radius to pixels: with a MachineResolutionX of 1000 and a StepsPerPixelX of 2,
    // a radius of 0.1 gives 50.
    const float r = static_cast<float>(radiusInch * (MachineResolutionX / StepsPerPixelX));
    *out = DetectedObject{};
    VisionStoreLock guard(*this);
    if (objects.empty() || updateCount == 0)
        return false;
    int chosen = -1;
    double bestDistance = kFarAway;
    for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
        DetectedObject& o = objects[i];
        ClearMatch(o);
        const double d = (o.centreX - x) * (o.centreX - x) + (o.centreY - y) * (o.centreY - y);
        if (d > static_cast<double>(r) * r)
            continue;
        if (!PassesSizeTest(o, expectedLong, expectedShort))
            continue;
        o.candidate = 1;
        if (d < bestDistance) {
            bestDistance = d;
            chosen = i;
        }
    }
    if (chosen < 0)
        return false;
    *out = objects[chosen];
    out->alive = 1;
    return true;
}

void VisionStore::ClearDetectedObjects() {
    VisionStoreLock guard(*this);
    // A zero count makes the searches return false until the next UpdateObjects, even though the
    // objects are still listed.
    updateCount = 0;
    reference.alive = 0;
}

void VisionStore::ForgetDetectedObjects() {
    VisionStoreLock guard(*this);
    objects.clear();
    updateCount = 0;
    reference.alive = 0;
}

bool CopyStoredFrame(int* width, int* height, std::vector<uint8_t>* buffer) {
    if (!TheVisionStore || !buffer)
        return false;
    VisionStore& store = *TheVisionStore;
    VisionStoreLock guard(store);
    buffer->clear();
    *width = ActiveFrameWidth;
    *height = ActiveFrameHeight;
    // The size is worked out from the active frame dimensions, so a frame stored under another
    // resolution is refused.
    const int64_t expected = CaptureBufferSize(*width, *height);
    if (store.frame.empty() || static_cast<int64_t>(store.frame.size()) != expected)
        return false;
    const int64_t side = std::max(*width, *height);
    // Room for a square of the longer side: 640 by 480 needs 921600 bytes but gets 640 * 640 * 3 =
    // 1228800, the rest zero.
    const int64_t room = std::max<int64_t>(side * side * 3, expected);
    try {
        buffer->assign(static_cast<std::size_t>(room), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(buffer->data(), store.frame.data(), store.frame.size());
    return true;
}

bool CutObjectImage(const DetectedObject* object, std::unique_ptr<ImageBuffer>* image, bool checkSymmetry) {
    image->reset();
    if (!object)
        return false;
    int w = 0, h = 0;
    std::vector<uint8_t> copy;
    if (!CopyStoredFrame(&w, &h, &copy))
        return false;
    const ObjectBox box{object->angle, object->longSide, object->shortSide, object->centreX, object->centreY};
    // Works on the private copy, outside the lock taken for copying. The sides go in by address,
    // and Init below uses the values they hold afterwards.
    if (!Exp_CopyBitmapObjectRGB(&w, &h, copy.data(), &box))
        return false;
    auto cut = std::make_unique<ImageBuffer>();
    cut->Init(w, h, 24);
    if (!cut->SetSquareImage(w, h, 24, copy.data(), object->longSide, object->shortSide, checkSymmetry))
        return false;
    *image = std::move(cut);
    return true;
}
