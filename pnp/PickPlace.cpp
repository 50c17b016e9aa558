#include "pnp/PickPlace.h"

// Placeholder definitions until the pick-and-place cycle is in.
BottomCameraCorrection BottomCorrection;
bool ShowComponentBody = false;
CurrentComponent CurrentPnpComponent;
std::string LastComponentText;

void ClearBottomCameraCorrection() {
    BottomCorrection = {};
}
void StartBottomCameraCorrection() {}
void UpdateBottomCameraCorrection() {}
void SetShowComponentBody(bool on) {
    ShowComponentBody = on;
}
bool PickComponent(bool) {
    return false;
}
bool PickComponent_Ex(double, double) {
    return false;
}
bool PlaceComponent() {
    return false;
}
bool PlaceComponentAt(double, double) {
    return false;
}
bool PlaceComponent_Ex(double, double) {
    return false;
}
void GetNozzleOffsetCorrection(double, int32_t& dX, int32_t& dY) {
    dX = dY = 0;
}
void AbortPnpOperation() {}
void BackToPickup() {}
void SetVacuum(bool) {}
bool IsVacuumOn() {
    return false;
}
bool LoadComponentOfItem(std::string_view) {
    return false;
}
bool MoveToComponentPosition(bool, std::string_view) {
    return false;
}
bool PrepareComponent(bool, std::string_view) {
    return false;
}
bool MoveToLastComponent() {
    return false;
}
bool TurnNozzleToCurrentComponent() {
    return false;
}
