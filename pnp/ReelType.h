#pragma once
// Reel types: one kind of carrier tape (width, pocket and sprocket-hole pitch, pocket size and where
// pockets and holes lie across the tape) and the geometry of a strip of it on the desk. Each type
// is a small INI file "<name>.RT" (section "Params") in the folder of the main settings file.
// Tape dimensions are millimetres; the strip geometry (x1, y1, x2, y2) is desk inch.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A dimension that a reel-type file did not give.
inline constexpr double kReelUnset = -1.23456e78;
// Pockets of a strip; a file may ask for more, which are not laid out.
inline constexpr int32_t kMaxReelPockets = 1000;
// Longest name kept (the name is also the file name).
inline constexpr std::size_t kReelNameLength = 127;

struct ReelType {
    std::string Name;
    double P0 = kReelUnset; // sprocket-hole pitch
    double P2 = kReelUnset; // along the tape from a pocket centre to the first sprocket hole
    double P1 = kReelUnset; // pocket pitch
    double W = kReelUnset;  // tape width
    double A = kReelUnset;  // pocket length along the tape
    double B = kReelUnset;  // pocket width across the tape
    double E = kReelUnset;  // sprocket-side tape edge to the sprocket-hole centres
    double F = kReelUnset;  // pocket centre line to the sprocket-side tape edge
    double x1 = 0, y1 = 0;  // first pocket on the desk, inch
    int32_t n1 = 0;         // its number
    double x2 = 0, y2 = 0;  // reference pocket on the desk, inch
    int32_t n2 = 0;         // its number
    int32_t n = 100;        // pockets

    // True when the name is set and no dimension is unset.
    bool IsComplete() const;
};

// The type the program carries and the dialog opens with: "1206".
ReelType DefaultReelType();

// The pocket count limited to 1..kMaxReelPockets; a change is logged as a warning naming the type.
int32_t ClampReelPocketCount(int32_t n, std::string_view name);

// A reel-type name is a bare file name: not empty, no character that ToFileNameChar changes (so no
// '/', '\\' or blank) and no "..". Empty result when it is one, else the reason for the user.
std::string ReelNameRefusal(std::string_view name);

// The folder of the main settings file, where the reel-type files live.
std::string ReelTypeFolder();
// folder + "/" + name + ".RT".
std::string ReelTypeFilePath(std::string_view folder, std::string_view name);

// Names of the "*.RT" files of the folder (extension in any letter case) without the extension,
// sorted; names that would be empty are skipped.
std::vector<std::string> ListReelTypeFiles(std::string_view folder);
std::vector<std::string> ListReelTypeFiles();

// Reads the file named by reelType.Name; the Name key of the file replaces the given name. A pocket
// count outside 1..kMaxReelPockets is limited (100 when the file has none). True when the result
// IsComplete. An unsafe name (given or read) or an empty folder is refused: false, with the reason
// in refusal when given.
bool LoadReelType(ReelType& reelType, std::string_view folder, std::string* refusal = nullptr);
bool LoadReelType(ReelType& reelType, std::string* refusal = nullptr);

// Trims trailing blanks off the name and writes every key but n (doubles as "%f"). False with the
// refusal when the name is not a safe file name, the folder is empty or the file cannot be written.
bool SaveReelType(ReelType& reelType, std::string_view folder, std::string* refusal = nullptr);
bool SaveReelType(ReelType& reelType, std::string* refusal = nullptr);

// Removes the type's file; true when it is gone. An unsafe name or an empty folder gives false and
// touches nothing.
bool DeleteReelTypeFile(std::string_view name, std::string_view folder);

// The number a dimension box starts with ("4mm" gives 4, "1.75mm" 1.75); 0 without one.
double LeadingNumber(std::string_view text);

// The strip geometry the dialog previews a type with: the first pocket (A / 2 + 0.01 inch, tape
// width - F + 2 mm) from the lower left, the reference pocket one pitch to the right, 100 pockets.
void SetPreviewGeometry(ReelType& reelType);
