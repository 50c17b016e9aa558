#pragma once
// The desk view's popup as an operator reaches it: a desk point's place on the view, and an item of
// the popup opened there.
#include "tests/mainwindow/PumpEvents.h"

#include "board/DrawLayer.h"
#include "board/ViewState.h"
#include "board/ViewTransform.h"
#include "mainwindow/DeskView.h"
#include "mainwindow/FormVideo.h"
#include "mainwindow/VkCNCu.h"
#include "vision/CameraSlots.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <cmath>

// The desk view's client point of a desk point (inch).
inline QPoint DeskClientPoint(TFormCNC& form, double x, double y) {
    DeskView* view = form.BoardView();
    const RotationFrame r = MakeRotationFrame(ScreenRotationMode, view->width(), view->height());
    const ViewPoint c = ViewToClient(r, DeskToView(LiveViewState, x, y));
    return {int(std::lround(c.x)), int(std::lround(c.y))};
}

// Opens the desk popup at the client point as the view's right click does, and runs an item.
inline void RunDeskPopupItem(TFormCNC& form, QPoint client, const char* item) {
    form.TntPopupMenuCNC2Popup(client);
    auto* action = form.TntPopupMenuCNC2->findChild<QAction*>(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr) << item;
    // An item greyed while the machine moves comes back when it stands; an operator opens the
    // menu again, and so does the test.
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
            form.TntPopupMenuCNC2Popup(client);
            return action->isEnabled();
        },
        kWaitCeilingMs))
        << item << " mode " << form.FiducialRegistrationMode() << " video " << (VideoWindow != nullptr)
        << " capture " << (ActiveCapture.load() != nullptr);
    action->trigger();
}
