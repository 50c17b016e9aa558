/*
 * Checks the image library from outside, as a loaded shared object: its exported symbols, the
 * libraries it names as dependencies, the moment its engine gets mapped, and a few calls with
 * simple results. Symbols come from running nm on the file, dependencies from walking the dynamic
 * section of the mapped library. Tests that depend on process state arrange it themselves: the
 * engine test runs its calls in a new process, and the log test first puts the log into its paused
 * state.
 */
#include "imaging/VkOCV64.h"
#include "platform/LogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace {

std::set<std::string> ExportedNames(const std::string& library) {
    std::set<std::string> names;
    const std::string cmd = "nm -D --defined-only '" + library + "'";
    // The unique_ptr closes the pipe with pclose on every return path. If popen fails, the empty
    // set makes the caller's comparison fail rather than pass unnoticed.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream in(line);
        std::string address, type, name;
        // A defined symbol prints as three fields, address, type and name; a line with fewer is
        // skipped.
        if (in >> address >> type >> name)
            names.insert(name);
    }
    return names;
}

TEST(ImageLibrary, ExportsExactlyTheTwentySixFunctions) {
    const std::set<std::string> expected = {
        "Exp_AddImagesRGB",
        "Exp_BackgroundSubtractorApply",
        "Exp_CalcImageOffsetRGB",
        "Exp_CameraCalibrationCalculateMatrix",
        "Exp_CameraCalibrationCollectData",
        "Exp_CameraCalibrationUndistort",
        "Exp_CloseBackgroundSubtractor",
        "Exp_CompareImagesDiffRGB",
        "Exp_CompareImagesRGB",
        "Exp_CompareImagesRGB_Old2",
        "Exp_CopyBitmapObjectRGB",
        "Exp_CopyBitmapObjectRGB_OLD",
        "Exp_CreateBackgroundSubtractor",
        "Exp_DetectObjectsContoursRGB",
        "Exp_FreeDOCS",
        "Exp_GetCameraCalibrationMatrixs",
        "Exp_GetCameraCalibrationStatus",
        "Exp_GetVkOpenCVBuildInfo",
        "Exp_RemoveBackgroundRGB",
        "Exp_ResetCameraCalibrationMatrixs",
        "Exp_RotateImageRGB",
        "Exp_RotateScreenRGB",
        "Exp_SetCameraCalibrationMatrixs",
        "Exp_getInverseMatrix",
        "Exp_getPerspectiveTransform",
        "Exp_setUseOptimized",
    };
    // A set drops duplicates, so a name listed twice by mistake would show up here as a count
    // below 26.
    ASSERT_EQ(expected.size(), 26u);
    // The library's exports hand each call to the engine's function of the same name.
    for (const char* library : {VK_OCV64_PATH, VK_OCV64_ENGINE_PATH})
        EXPECT_EQ(ExportedNames(library), expected) << library;
}

// The shared libraries a loaded library names in its dynamic section.
std::vector<std::string> NeededLibraries(void* handle) {
    std::vector<std::string> needed;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return needed;
    // DT_NEEDED entries hold only offsets into the string table, and the table's own entry may
    // come after them, hence one pass to find it and a second to read the names.
    const char* strings = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_STRTAB) {
            // The loader may have relocated the entry in place, or left the offset.
            ElfW(Addr) at = d->d_un.d_ptr;
            // An address below the load base can only be an offset: with base 0x7f0000000000,
            // 0x400 becomes 0x7f0000000400, while an already relocated address stays as it is.
            if (at < map->l_addr)
                at += map->l_addr;
            strings = reinterpret_cast<const char*>(at);
        }
    for (const ElfW(Dyn)* d = map->l_ld; strings != nullptr && d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_NEEDED)
            needed.emplace_back(strings + d->d_un.d_val);
    return needed;
}

// The transform of a square moved by (5, 5): the identity with that shift.
bool ShiftFoundByPerspectiveTransform() {
    const float src[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    const float dst[8] = {5, 5, 15, 5, 15, 15, 5, 15};
    float m[9] = {};
    // The matrix is stored row by row, so m[2] and m[5] hold the shift: corner (10, 0) maps to (10
    // + 5, 0 + 5) = (15, 5).
    return Exp_getPerspectiveTransform(src, dst, m) == 9 && std::abs(m[0] - 1) < 1e-4 &&
           std::abs(m[2] - 5) < 1e-4 && std::abs(m[4] - 1) < 1e-4 && std::abs(m[5] - 5) < 1e-4;
}

// Linking the library maps no OpenCV: its engine, which does, loads with the first export called,
// in a fresh process as in a program start, and then serves the call as one made at start would.
TEST(ImageLibrary, EngineAndOpenCvLoadWithTheFirstCall) {
    // RTLD_NOLOAD yields a handle only if the library is already mapped, so this also proves the
    // test program links it. The handle counts as a reference, which dlclose gives back.
    void* library = dlopen(VK_OCV64_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const std::vector<std::string> needed = NeededLibraries(library);
    EXPECT_FALSE(needed.empty());
    for (const std::string& name : needed)
        EXPECT_EQ(name.find("opencv"), std::string::npos) << name;
    dlclose(library);

    // The threadsafe style starts the test program again for the child. A plain fork would inherit
    // an engine that an earlier test had already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (dlopen(VK_OCV64_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
                std::fputs("engine loaded at start\n", stderr);
                // Each failure has its own exit code: 2 for an engine mapped too early, 3 for a
                // wrong transform, 4 for an engine still unmapped after the call.
                std::_Exit(2);
            }
            if (!ShiftFoundByPerspectiveTransform()) {
                std::fputs("first call failed\n", stderr);
                std::_Exit(3);
            }
            std::exit(dlopen(VK_OCV64_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ImageLibrary, BuildInfoIsCopiedLikeABoundedStringCopy) {
    std::string buffer(1024, 'x');
    EXPECT_TRUE(Exp_GetVkOpenCVBuildInfo(buffer.data(), 1023));
    const std::string text = buffer.c_str();
    EXPECT_NE(text.find("OpenCV"), std::string::npos);
    // The size passed counts the terminator, so 1023 leaves at most 1022 characters.
    EXPECT_LE(text.size(), 1022u);

    char small[4] = {'a', 'b', 'c', 'd'};
    // A size of 1 has room for the terminator alone; the untouched 'b' shows that nothing is
    // written beyond it.
    EXPECT_TRUE(Exp_GetVkOpenCVBuildInfo(small, 1));
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[1], 'b');
}

TEST(ImageLibrary, SmallExportsReturnTheirFixedResults) {
    EXPECT_EQ(Exp_getInverseMatrix(), 0);
    EXPECT_TRUE(Exp_setUseOptimized(0));
    EXPECT_TRUE(Exp_setUseOptimized(1));
}

// Draining the channel of everything already queued.
std::string ReceiveAll(platform::LogSinkListener& listener, int timeoutMs) {
    std::string all;
    while (auto piece = listener.Receive(timeoutMs)) {
        EXPECT_LE(piece->size(), 368u);
        all += *piece;
        // Only the first wait uses the caller's timeout; later pieces get 50 ms each, and the
        // first wait without a piece ends the loop.
        timeoutMs = 50;
    }
    return all;
}

TEST(ImageLibrary, LogPausesAfterAFailedSendAndWritesMatricesAfterwards) {
    const float k[9] = {600, 0, 320, 0, 601, 240, 0, 0, 1};
    const float d[5] = {-0.1f, 0.01f, 0, 0, 0};
    // Nobody listens: the first line fails and the log pauses.
    std::filesystem::remove(platform::LogSinkPath("VK2kRAS"));
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(1, k, k, d));

    platform::LogSinkListener listener("VK2kRAS");
    ASSERT_TRUE(listener.IsOpen());
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(1, k, k, d));
    // The listener is open by now, so silence here comes from the pause and not from a missing
    // receiver.
    EXPECT_EQ(ReceiveAll(listener, 100), "");

    // This sleep must outlast the pause, or the next call would stay silent too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    ASSERT_TRUE(Exp_SetCameraCalibrationMatrixs(1, k, k, d));
    const std::string log = ReceiveAll(listener, 500);
    EXPECT_NE(log.find("cameraMatrix[3][3]:\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[0][0] 600.000000, [0][1] 0.000000, [0][2] 320.000000, \r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("distCoeffs[5][1]:\r\n"), std::string::npos) << log;
    Exp_ResetCameraCalibrationMatrixs(1);
}

} // namespace
