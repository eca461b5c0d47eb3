#include "geometry/rotation.h"

#include <Eigen/Geometry>
#include <cmath>
#include <opencv2/calib3d.hpp>

namespace {

cv::Matx33d matxOf(const Eigen::Matrix3d& m) {
  cv::Matx33d out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = m(r, c);
  return out;
}

cv::Matx33d rotX(double a) {
  return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
}
cv::Matx33d rotY(double a) {
  return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
}
cv::Matx33d rotZ(double a) {
  return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}

}  // namespace

cv::Matx33d rotationFromQuaternion(double w, double x, double y, double z) {
  // Divide by the norm explicitly: Eigen's normalized() would hand back a
  // zero quaternion unchanged instead of the NaN rotation it stands for.
  // The norm is Eigen's, so that every program rounds it alike.
  Eigen::Quaterniond q(w, x, y, z);
  double norm = q.norm();
  // Components whose squares overflow (or all underflow) still name a
  // rotation: scaled by the largest first, they normalise. Only then, so
  // that every other quaternion rounds as it always has.
  const double largest = q.coeffs().cwiseAbs().maxCoeff();
  if (!std::isfinite(norm) || (norm == 0 && largest > 0)) {
    if (std::isfinite(largest)) {
      q.coeffs() /= largest;
      norm = q.norm();
    }
  }
  const Eigen::Quaterniond unit(q.w() / norm, q.x() / norm, q.y() / norm,
                                q.z() / norm);
  return matxOf(unit.toRotationMatrix());
}

cv::Vec4d quaternionFromRotation(const cv::Matx33d& rotation) {
  Eigen::Matrix3d m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = rotation(r, c);
  const Eigen::Quaterniond q(m);
  return {q.w(), q.x(), q.y(), q.z()};
}

cv::Matx33d rotationFromRotationVector(const cv::Vec3d& axisTimesAngle) {
  cv::Matx33d rotation;
  cv::Rodrigues(axisTimesAngle, rotation);
  return rotation;
}

cv::Vec3d rotationVectorFromRotation(const cv::Matx33d& rotation) {
  cv::Vec3d axisTimesAngle;
  cv::Rodrigues(rotation, axisTimesAngle);
  return axisTimesAngle;
}

cv::Matx33d rotationFromEulerZyx(double z, double y, double x) {
  return rotZ(z) * rotY(y) * rotX(x);
}

bool isRotation(const cv::Matx33d& m, double tolerance) {
  const cv::Matx33d gram = m.t() * m;
  const double offOrthogonal =
      cv::norm(gram - cv::Matx33d::eye(), cv::NORM_INF);
  return offOrthogonal <= tolerance &&
         std::abs(cv::determinant(m) - 1) <= tolerance;
}
