#pragma once
// The vision store: where detection results live between the capture thread and the rest of the
// program. It keeps the latest processed frame and the detected objects with a short memory, so an
// object that flickers out of one frame stays listed for three more updates. One process-wide
// instance; its lock is recursive and is never held while waiting for the frame lock.
#include "imaging/VkOCV64.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ImageBuffer;

class VisionStore {
public:
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    bool StoreFrame(const uint8_t* data, int size, int width, int height);
    // Merges a new detection result; null clears the objects. True when objects remain.
    bool UpdateObjects(DetectedObjectList* list);
    bool FindBestObject(double x, double y, double expectedLong, double expectedShort, DetectedObject* best,
                        DetectedObject* second, const ImageBuffer* templ, double threshold,
                        bool noTemplateScoring);
    bool FindObjectNearPoint(double x, double y, double expectedLong, double expectedShort,
                             DetectedObject* out, double radiusInch);
    // The count since the last clear starts again; the objects stay for the updates they outlive.
    void ClearDetectedObjects();
    // The same, and the objects of the frames before are gone at once.
    void ForgetDetectedObjects();

    // Read under Lock().
    std::vector<DetectedObject> objects;
    DetectedObject reference{};
    int32_t updateCount = 0;
    std::vector<uint8_t> frame;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    float viewCos = 0, viewSin = 0;

    void ScoreObjectsAgainstTemplate(const ImageBuffer* templ, double threshold);

private:
    bool MatchObject(DetectedObject& object, const ImageBuffer& templ);
    std::recursive_mutex lock_;
};

class VisionStoreLock {
public:
    explicit VisionStoreLock(VisionStore& store) : store_(store) { store_.Lock(); }
    ~VisionStoreLock() { store_.Unlock(); }
    VisionStoreLock(const VisionStoreLock&) = delete;
    VisionStoreLock& operator=(const VisionStoreLock&) = delete;

private:
    VisionStore& store_;
};

// The process-wide store (null before creation and after destruction). Only the UI thread creates
// and destroys it, while no camera runs.
extern VisionStore* TheVisionStore;
bool CreateVisionStore();
void DestroyVisionStore();

// Size test: true when the object's sides fit the expected long and short side (5 px or 5 %),
// either way round; every object passes while either expected side is not above 0.0001.
bool PassesSizeTest(const DetectedObject& object, double expectedLong, double expectedShort);

// A private copy of the stored frame, with room for the square cut-out of an object.
bool CopyStoredFrame(int* width, int* height, std::vector<uint8_t>* buffer);
// The object cut out of the stored frame as a new square image.
bool CutObjectImage(const DetectedObject* object, std::unique_ptr<ImageBuffer>* image, bool checkSymmetry);
