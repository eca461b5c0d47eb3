/*
 * Applies, composes and inverts rigid poses; composing reuses the point product to carry the inner
 * pose's origin into the outer frame.
 */
#include "geometry/rigid.h"

#include "geometry/rotation.h"

cv::Vec3d operator*(const Rigid3d& bFromA, const cv::Vec3d& xInA) {
  return bFromA.rotation * xInA + bFromA.translation;
}

Rigid3d operator*(const Rigid3d& cFromB, const Rigid3d& bFromA) {
  return {cFromB.rotation * bFromA.rotation, cFromB * bFromA.translation};
}

Rigid3d inverse(const Rigid3d& bFromA) {
  // The transpose is the inverse only if the matrix is a rotation, which is not checked here.
  const cv::Matx33d aFromBRotation = bFromA.rotation.t();
  return {aFromBRotation, -(aFromBRotation * bFromA.translation)};
}

Rigid3d rigidFromRvecTvec(const cv::Vec3d& rvec, const cv::Vec3d& tvec) {
  return {rotationFromRotationVector(rvec), tvec};
}
