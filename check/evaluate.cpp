#include "check/evaluate.h"

#include <cmath>
#include <iostream>

namespace {

// Horizontal components of a line of sight over its vertical one, scaled to
// the camera's height above the table.
cv::Point2d toPlane(double x, double y, double z, double cameraHeight) {
  return {x / z * cameraHeight, y / z * cameraHeight};
}

}  // namespace

void evaluateImage(const cv::Point3f& tagPointCam,
                   const cv::Point3f& tagPointRob, const cv::Mat& rotMatrix,
                   const cv::Mat& tvec, const cv::Mat& tvecRob,
                   double cameraHeight, cv::Point2d& robPlane,
                   cv::Point2d& camPlane, double& error) {
  const double* camera = tvecRob.ptr<double>();  // camera centre, world
  const cv::Mat c =
      (cv::Mat_<double>(3, 1) << tagPointCam.x, tagPointCam.y, tagPointCam.z);
  const cv::Mat tagCamWorld = rotMatrix.t() * (c - tvec);

  const cv::Point3f& t = tagPointRob;
  robPlane =
      toPlane(t.x - camera[0], t.y - camera[1], t.z - camera[2], cameraHeight);
  const double* w = tagCamWorld.ptr<double>();
  camPlane = toPlane(w[0] - camera[0], w[1] - camera[1], w[2] - camera[2],
                     cameraHeight);
  const double differenceX = camPlane.x - robPlane.x;
  const double differenceY = camPlane.y - robPlane.y;
  error = std::sqrt(differenceX * differenceX + differenceY * differenceY);
}

void summarizeErrors(const std::vector<double>& errors, double& maxError,
                     double& rmsError) {
  maxError = 0;
  double sumSquaredError = 0;
  double errorCount = 0;
  for (const double error : errors) {
    if (error > maxError) maxError = error;
    sumSquaredError += error * error;
    errorCount += 1;
  }
  rmsError = std::sqrt(sumSquaredError / errorCount);
}

void evaluatePlaneErrors(const RunData& run) {
  std::cout << "====================================" << std::endl;
  std::vector<double> errors;
  for (size_t k = 0; k < run.keptImages.size(); ++k) {
    const int image = run.keptImages[k];
    const cv::Point3f& t = run.tagPointsRob[k];  // world frame
    cv::Point2d robPlane, camPlane;
    double error = 0;
    evaluateImage(run.tagPointsCam[k], t, run.rotMatrix, run.tvec, run.tvecRob,
                  run.cameraHeight, robPlane, camPlane, error);
    errors.push_back(error);

    const double* row = run.robotPositions.ptr<double>(image);
    const cv::Point3f g(static_cast<float>(row[0]), static_cast<float>(row[1]),
                        static_cast<float>(row[2]));
    std::cout << "no. " << run.imageList[image] << std::endl;
    std::cout << "ROBOT:  gripper location" << std::endl;
    std::cout << g.x << " " << g.y << " " << g.z << std::endl;
    std::cout << "ROBOT:  tag location" << std::endl;
    std::cout << t << std::endl;
    std::cout << std::abs(t.x - g.x) << " " << std::abs(t.y - g.y) << " "
              << std::abs(t.z - g.z) << std::endl;
    std::cout << "table " << run.cameraHeight << std::endl;
    std::cout << "ROB to plane " << robPlane.x << " " << robPlane.y
              << std::endl;
    std::cout << "CAM to plane " << camPlane.x << " " << camPlane.y
              << std::endl;
    std::cout << "difference" << std::endl;
    std::cout << camPlane.x - robPlane.x << " " << camPlane.y - robPlane.y
              << std::endl;
    std::cout << "error " << error << std::endl;
    std::cout << "____________________________________" << std::endl;
  }
  double maxError = 0, rmsError = 0;
  summarizeErrors(errors, maxError, rmsError);
  std::cout << "maximal error:      " << maxError << std::endl;
  std::cout << "standard deviation: " << rmsError << std::endl;
}

PlaneErrors evaluateKeptImages(const RunData& run) {
  const size_t kept = run.keptImages.size();
  PlaneErrors out;
  out.robPlane.resize(kept);
  out.camPlane.resize(kept);
  out.error.resize(kept);
  for (size_t k = 0; k < kept; ++k) {
    evaluateImage(run.tagPointsCam[k], run.tagPointsRob[k], run.rotMatrix,
                  run.tvec, run.tvecRob, run.cameraHeight, out.robPlane[k],
                  out.camPlane[k], out.error[k]);
  }
  return out;
}

std::string evaluationProblem(const RunData& run) {
  if (!std::isfinite(run.cameraHeight))
    return "the camera height is not finite";
  const std::vector<double> errors = evaluateKeptImages(run).error;
  for (size_t k = 0; k < errors.size(); ++k) {
    if (!std::isfinite(errors[k])) {
      return "the error of " + run.imageList[run.keptImages[k]] +
             " is not finite";
    }
  }
  return "";
}
