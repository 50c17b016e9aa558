#pragma once
// One pick and one place with the vacuum nozzle, the runout correction of the nozzle, the
// bottom-camera correction of a picked component, the current component the panel names and the
// moves that bring the machine over it. UI thread only; the waits pump window messages.
#include "pnp/ComponentList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- shared state --------------------------------------------------------------------------------
// The correction the bottom camera measured for the component on the nozzle.
struct BottomCameraCorrection {
    bool capturing = false; // the main timer computes dX, dY, dA from the centring moves
    int32_t startX = 0, startY = 0, startA = 0;
    // The component's centre from the nozzle's axis (inch): the capture start less the position
    // the centring reached. The place subtracts it once.
    double dX = 0, dY = 0;
    double dA = 0; // the turn the centring made, steps
    bool valid = false;
};
extern BottomCameraCorrection BottomCorrection;
void ClearBottomCameraCorrection();
// Clears dX, dY, dA, remembers X, Y, A and sets the capture flag.
void StartBottomCameraCorrection();
// The main timer's part while capturing: the correction from the position reached.
void UpdateBottomCameraCorrection();

// "Display Component's body".
extern bool ShowComponentBody;
void SetShowComponentBody(bool on);

// The component the panel last loaded or moved to (positions in machine inch, angle in degrees).
struct CurrentComponent {
    ComponentRecord record{};
    double angle = 0; // 0 <= angle < 360
    int32_t columnFlags = 0;
    ComponentRecord stored{}; // as the list holds it
    bool Empty() const { return record.designator[0] == 0; }
    void Clear() {
        record = {};
        stored = {};
    }
};
extern CurrentComponent CurrentPnpComponent;
// The item text PrepareSelectedComponent last reached; empty when none.
extern std::string LastComponentText;

// ---- pick and place ------------------------------------------------------------------------------
// TFormCNC::PickComponent: pick the component under the top camera; from names where the part
// lies for the console ("pocket 3"), empty for a part under the camera.
bool PickComponent(bool stayAtPick, const std::string& from = {});
bool PickComponent_Ex(double x, double y);
// TFormCNC::PlaceComponent: place at the point under the top camera and come back; at, when
// given, receives the desk point (inch) the part was set down at.
bool PlaceComponent(std::pair<double, double>* at = nullptr);
bool PlaceComponentAt(double x, double y);
bool PlaceComponent_Ex(double x, double y);
// Where a hand pick's part lay from the top camera's centre (inch), as the camera saw it just
// before the pick took it: the part keeps that offset from the nozzle's axis, turning with the
// nozzle, until it is set down.
void NotePartSeenAtPick(double dX, double dY);
// Where the part of the last place went down (desk inch), as far as it is known: the bottom
// camera's correction or the offset the top camera saw at the pick, turned with the nozzle since.
// False, x and y as they were, when neither was known and only the nozzle's point is (the point
// PlaceComponent gives).
bool PlacedPartPoint(double& x, double& y);
// Runout correction for a nozzle angle (radian), in steps.
void GetNozzleOffsetCorrection(double angle, int32_t& dX, int32_t& dY);
void AbortPnpOperation();
// The clean-up after a pick that failed: AbortPnpOperation, then the "Component not detected!" box,
// or after an emergency stop the console line of StoppedPickText. from as for PickComponent.
void AbortFailedPick(const std::string& from);
// Where the part of a pick an emergency stop cut short is, as the machine has it: left where it
// lay when the suction never came on, else on the nozzle or let go (as the vacuum is now), down at
// the part or as high as the lift had come.
std::string StoppedPickText(const std::string& from);
void BackToPickup();
// The part a run lifted and could not place set down again where its pick lifted it, at the angle
// it was lifted at. False when the machine cannot (an emergency stop, no Z reference, outside CNC
// Mode) or the vacuum holds no part.
bool PutBackPartInHand();
// The desk point (inch) of the designator item's component, where its part goes down; false when
// the component is not found or has no position.
bool ComponentPlaceOfItem(std::string_view itemText, double& x, double& y);
// The record of the list whose component's place lies nearest the desk point (inch): its item
// text and the distance (inch). False when none has a place.
bool NearestComponentPlace(const std::vector<ComponentRecord>& records, double x, double y,
                           std::string& itemText, double& distanceInch);
// Where a component of a list read with these column flags goes down: its reference point, else
// its middle; false when its list has neither.
bool ComponentPoint(const ComponentRecord& record, int32_t flags, double& x, double& y);
// The vacuum outputs (auxiliary outputs 2 and 1), sent at once when they change.
void SetVacuum(bool on);
bool IsVacuumOn();

// ---- pieces shared with the nozzle calibration -----------------------------------------------------
// Switch mode 4 masks: the Z- input stops a descent on contact; the Z+ input is lifted for a lift.
inline constexpr uint8_t kDescentMask = 16;
inline constexpr uint8_t kLiftMask = 64;
// The Z reference is known and the machine not busy.
bool ZReferenceUsable();
// One Z move: waits for completion, then for the machine.
void MoveZ(int32_t dZ, int32_t rate);
// A Z feed (inch per minute) as a step rate.
int32_t ZRate(double feedIpm);
// The descent of a pick or place to the nozzle height (or on contact when the heights are unknown).
void Descend(double slowHeight, double fastFeed, double slowFeed);
// The pump delay (scaled by the speed level) as a polling wait, logged.
void PumpDelay(const char* what, int32_t baseMs);
// A pick from where the nozzle stands (recorded as the pick point): the descent with the vacuum
// ready, then the suction and its pump delay. False, with nothing more done, when an emergency stop
// ends the descent.
bool DescendAndTake();
// A place's descent from where the nozzle stands and the release of the part (vacuum off, pump
// delay). False, with nothing more done, when an emergency stop ends the descent.
bool DescendAndRelease();
// The lift after a place up to toZ (steps): slow through the slow zone, then fast; then waits for
// the machine.
void LiftAfterPlace(int32_t toZ);

// ---- moving to a component -----------------------------------------------------------------------
struct DesignatorItem;
// The component of a panel item in machine inch (visible lists only), with its list's column
// flags; stored (may be null) receives the record as the list holds it.
bool FindItemComponent(const DesignatorItem& item, ComponentRecord& record, int32_t& columnFlags,
                       ComponentRecord* stored);
// Loads the component of a designator item text into CurrentPnpComponent.
bool LoadComponentOfItem(std::string_view itemText);
// Brings the top camera (centreCamera) or the nozzle over the component of the item text.
bool MoveToComponentPosition(bool centreCamera, std::string_view itemText);
// PrepareSelectedComponent's frame around it: keeps or forgets LastComponentText. An empty text
// (no focused designator) empties the current component and fails.
bool PrepareComponent(bool centreCamera, std::string_view focusedItemText);
// MoveToLastComponent: false with the bottom camera active or without a last component.
bool MoveToLastComponent();
// The nozzle turns to the current component's angle (selection with the bottom camera active).
bool TurnNozzleToCurrentComponent();
