#pragma once
// The camera setup dialog's logic: the top camera's offset from the spindle, its resolution and
// the aspect correction, applied live while the operator edits, kept on Save (and written into
// the camera record of the controller's set-up block), restored on Cancel.
#include <array>
#include <cstdint>
#include <string>

struct JogPlace {
    int left = 0, top = 0;
};

class CameraSetupModel {
public:
    // Remembers the live values; frameWidth gives the accepted ppi range.
    CameraSetupModel(int frameWidth, bool millimetres);

    double R() const; // mean machine resolution, steps per inch
    int MinPpi() const { return minPpi_; }
    int MaxPpi() const { return maxPpi_; }
    int OpeningPpi() const;

    std::string OffsetText(int32_t steps) const;
    // An offset edit's text as steps.
    int32_t OffsetSteps(const std::string& text) const;
    // Stores the offset when it differs; true when it changed.
    bool SetOffsetX(int32_t steps);
    bool SetOffsetY(int32_t steps);
    // The jog step in motor steps (at least 1).
    int32_t JogStep() const;
    // A ppi text while typing: ignored outside the range; true when steps per pixel changed.
    bool TypePpi(const std::string& text);
    // The aspect edit's text as a factor, clamped to 0.8 .. 1.2, stored live.
    double TypeAspect(const std::string& text);
    static std::string AspectText(double factor);
    // Up and Down of the aspect buttons from a text: the text to show, empty when none.
    static std::string AspectUp(const std::string& text);
    static std::string AspectDown(const std::string& text);

    // Save: the values of the edits; false when nothing changed (nothing written). Otherwise
    // applies them and writes the camera record; writeFailed tells whether the flash write failed.
    bool Save(const std::string& offsetX, const std::string& offsetY, const std::string& ppi,
              bool* writeFailed);
    void Cancel();

    // The four jog buttons' places (X-, X+, Y-, Y+) for the desk view's rotation mode.
    static std::array<JogPlace, 4> JogLayout(const std::array<JogPlace, 4>& designed, int rotationMode);

private:
    int32_t openOffsetX_, openOffsetY_;
    double openStepsX_, openStepsY_, openAspect_;
    int minPpi_, maxPpi_;
    bool millimetres_;
};

// Writes the top camera's offsets (inch) and resolution into its camera record and the block to
// the flash; false when the write failed.
bool StoreTopCameraSetup(double offsetXInch, double offsetYInch, double ppi);
