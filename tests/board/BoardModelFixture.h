#pragma once
// A clean project for each board-model test: an empty object list and group set, a known view
// (1000 dpi, desk 16 x 10 in without margins) and the globals of the model at their defaults,
// restored afterwards.
#include "base/KeyedArray.h"
#include "base/TaggedRecordStream.h"
#include "board/BoardGlobals.h"
#include "board/DrawLayer.h"
#include "board/ObjectGroup.h"
#include "board/ProjectObject.h"
#include "board/ViewState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

class BoardModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedView_ = LiveViewState;
        savedMargins_ = {DeskMarginLeft, DeskMarginRight, DeskMarginBottom, DeskMarginTop};
        savedViewSide_ = ViewSide;
        LiveViewState = ViewState{};
        LiveViewState.RasterDpi = 1000.0;
        LiveViewState.DeskWidth = 16.0;
        LiveViewState.DeskHeight = 10.0;
        LiveViewState.DeskWidthDots = 16000.0;
        LiveViewState.DeskHeightDots = 10000.0;
        LiveViewState.ExtDeskHeightDots = 10000.0;
        LiveViewState.ScaleX = LiveViewState.ScaleY = 0.1;
        LiveViewState.PixelsPerDot = 0.1;
        LiveViewState.DotsPerPixel = 10.0;
        LiveViewState.RouteToolDots = 8.0;
        DeskMarginLeft = DeskMarginRight = DeskMarginBottom = DeskMarginTop = 0.0;
        MachineModeActive = 0;
        ViewSide = 0;
        UndoRestoreActive = 0;
        ScreenRotationMode = 0;
        ScreenRotationHeight = 1080;
        ScreenRotationWidth = 1920;
        BorderInch = 0.0394;
        ResetObjectGroups();
        InitProjectObjects();
    }
    void TearDown() override {
        DeleteAllProjectObjects();
        ResetObjectGroups();
        LiveViewState = savedView_;
        DeskMarginLeft = savedMargins_[0];
        DeskMarginRight = savedMargins_[1];
        DeskMarginBottom = savedMargins_[2];
        DeskMarginTop = savedMargins_[3];
        ViewSide = savedViewSide_;
        UndoRestoreActive = 0;
        ScreenRotationMode = 0;
    }

    static std::string DataPath(const char* name) {
        return std::string(VK_TEST_DATA_DIR) + "/board/model/" + name;
    }

    // An embedded-file table whose files were extracted where they were stored.
    static std::unique_ptr<KeyedArray> FilesInPlace(const std::vector<std::string>& paths) {
        auto table = std::make_unique<KeyedArray>(static_cast<uint32_t>(sizeof(EmbeddedFileEntry)), 1, 30);
        uint64_t key = 0;
        for (const std::string& p : paths) {
            EmbeddedFileEntry e{};
            std::strncpy(e.sourcePath, p.c_str(), sizeof e.sourcePath - 1);
            std::strncpy(e.writtenPath, p.c_str(), sizeof e.writtenPath - 1);
            table->Insert(++key, &e);
        }
        return table;
    }

    // A listed object that owns the given content through its own document.
    static ProjectObject* Listed(std::unique_ptr<ProjectObject> object) {
        return AddProjectObject(std::move(object));
    }

private:
    ViewState savedView_;
    std::array<double, 4> savedMargins_{};
    char savedViewSide_ = 'T';
};
