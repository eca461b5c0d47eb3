// Rotations as the robot controllers and the camera library write them,
// each turned into the 3 x 3 matrix it stands for (the one conversion of
// each notation in the tool). A matrix maps coordinates in a frame a to
// frame b (geometry/rigid.h); which frames a and b are is the caller's.
//
// Conventions:
//   quaternion  w x y z, scalar first (Eigen's constructor order; Eigen
//               stores coeffs() as x y z w, ROS and easy_handeye write
//               x y z w). Hamilton's product (ij = k, as Eigen, ROS and
//               ViSP), not JPL's: q = (cos(a/2), sin(a/2) k) turns by a
//               about the unit axis k, right-handed, and maps x to
//               q x q*. q and -q are the same rotation.
//   rotation    axis times angle r = a k (radians), Rodrigues' formula as
//   vector      cv::Rodrigues computes it:
//               R = I + sin(a) [k]x + (1 - cos(a)) [k]x^2,
//               [k]x the cross-product matrix of k; angles in [0, pi].
#pragma once

#include <opencv2/core.hpp>

// The rotation of the quaternion (w, x, y, z) divided by its Euclidean
// norm, whatever that norm is: a quaternion need not be of unit length
// (components whose squares overflow or underflow are scaled by the largest
// first), and a zero one gives NaN everywhere (rather than the identity that
// a normalisation returning zero unchanged would give). With the unit
// quaternion (w, x, y, z):
//
//   | 1 - 2(y^2 + z^2)   2(xy - wz)         2(xz + wy)       |
//   | 2(xy + wz)         1 - 2(x^2 + z^2)   2(yz - wx)       |
//   | 2(xz - wy)         2(yz + wx)         1 - 2(x^2 + y^2) |
//
// computed as Eigen's toRotationMatrix computes it, to the last bit.
cv::Matx33d rotationFromQuaternion(double w, double x, double y, double z);

// The unit quaternion (w, x, y, z) of a rotation matrix (Eigen's
// conversion: the sign that the largest diagonal term picks).
cv::Vec4d quaternionFromRotation(const cv::Matx33d& rotation);

// The rotation of axis times angle (radians), as cv::Rodrigues gives it.
cv::Matx33d rotationFromRotationVector(const cv::Vec3d& axisTimesAngle);

// Axis times angle (radians) of a rotation matrix, as cv::Rodrigues gives.
cv::Vec3d rotationVectorFromRotation(const cv::Matx33d& rotation);

// Rz(z) * Ry(y) * Rx(x), angles in radians: rotate about x first, then y,
// then z, all about the fixed axes (the same matrix as intrinsic z, y', x''
// turns). KUKA's A B C are (z, y, x); Fanuc's and ABB's W P R are (x, y, z).
cv::Matx33d rotationFromEulerZyx(double z, double y, double x);

// Whether `m` is a rotation within `tolerance`: M^T M = I elementwise and
// det M = 1.
bool isRotation(const cv::Matx33d& m, double tolerance);
