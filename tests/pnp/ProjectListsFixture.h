#pragma once
// A fresh project for each test, with project objects that show component lists read from text.
#include "board/ProjectObject.h"
#include "pnp/ComponentListFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ProjectListsTest : public ::testing::Test {
protected:
    void SetUp() override { InitProjectObjects(); }
    void TearDown() override { InitProjectObjects(); }

    // A project object showing a list read from the text.
    ProjectObject* AddList(const std::string& text, int32_t sequence = 0, uint32_t listId = 0) {
        auto list = std::make_unique<ComponentListReader>("parts.csv", 0, -1);
        EXPECT_TRUE(ReadComponentListBytes(*list, text)) << list->refusal;
        if (listId != 0)
            list->SetListId(listId, true);
        auto o = std::make_unique<ProjectObject>();
        EXPECT_TRUE(o->AttachPnpList(0, 0, std::move(list), false));
        o->pnpOptions = sequence;
        return AddProjectObject(std::move(o));
    }
};
