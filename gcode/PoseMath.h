#pragma once
// Geometry of the motion controller: vectors, rotations as quaternions, and the straight and circular
// path records between two poses. Plain functions on value records, double precision, no state.
#include <cstdint>

struct Vector3 {
    double x, y, z;
};

// A rotation; s is the scalar part. Products and powers come back with s >= 0.
struct Quaternion {
    double s, x, y, z;
};

struct Pose {
    Vector3 position;
    Quaternion orientation;
};

struct PoseLine {
    Pose start;
    Pose end;
    Vector3 direction; // unit
    Quaternion rotation;
    double translationLength;
    double rotationAngle;
    int32_t translationZero;
    int32_t rotationZero;
};

struct PoseCircle {
    Vector3 centre;
    Vector3 normal;
    Vector3 radialStart;
    Vector3 perpendicular;
    Vector3 helix;
    double radius;
    double angle;
    double spiral;
};

// Lengths and angles at or below this count as zero.
inline constexpr double PoseTinyValue = 1e-6;
inline constexpr Quaternion IdentityRotation{1, 0, 0, 0};

double SafeSqrt(double x);
void SinCos(double angle, double& sine, double& cosine);
double VectorMagnitude(const Vector3& v);
Vector3 VectorScale(const Vector3& v, double k);
Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b);
// The rotation of q with its angle multiplied by k.
Quaternion QuaternionScale(const Quaternion& q, double k);
// 0, or -3 when the direction cannot be normalised.
int32_t PoseLineInit(const Pose& start, const Pose& end, PoseLine& line);
// 0, or -1 for a zero normal (the record is then left as it was). Negative turns reverse the normal.
int32_t PoseCircleInit(const Pose& start, const Pose& end, const Vector3& centre, const Vector3& normal,
                       int32_t turns, PoseCircle& circle);
