#include "io/ros_camera.h"

#include "io/plain_yaml.h"

namespace {

// A rows x cols map of finite numbers into `matrix`; else the reason.
std::string readRosMatrix(const YAML::Node& node, const char* key,
                          cv::Mat& matrix) {
  const std::string name = key;
  if (!node.IsDefined() || !node.IsMap())
    return name + ": expected a map of rows, cols and data";
  double rows = 0, cols = 0;
  if (!finiteNumber(node["rows"], rows) || !finiteNumber(node["cols"], cols) ||
      rows < 1 || cols < 1 || rows > 16 || cols > 16 ||
      rows != static_cast<int>(rows) || cols != static_cast<int>(cols)) {
    return name + ": rows and cols must be whole numbers from 1 to 16";
  }
  const YAML::Node data = node["data"];
  if (!data.IsDefined() || !data.IsSequence() || data.size() != rows * cols) {
    return name + ": data must hold rows x cols = " +
           std::to_string(static_cast<int>(rows * cols)) + " numbers";
  }
  matrix.create(static_cast<int>(rows), static_cast<int>(cols), CV_64F);
  for (size_t k = 0; k < data.size(); ++k) {
    if (!finiteNumber(data[k], matrix.at<double>(static_cast<int>(k)))) {
      return name + ": data element " + std::to_string(k) +
             " is not a finite number";
    }
  }
  return "";
}

RosCameraRead readRosCameraNodes(const std::string& path, cv::Mat& cameraMatrix,
                                 cv::Mat& distCoeffs, cv::Size& imageSize,
                                 std::string& error) {
  YAML::Node root;
  std::string problem;
  bool isYaml = false;
  if (!loadPlainYaml(path, root, problem, &isYaml)) {
    // YAML that no reader may take is refused as such; anything else may
    // be calibcheck's own format.
    if (!isYaml) {
      error = path + ": " + problem;
      return RosCameraRead::notRos;
    }
    error = path + ": " + problem;
    return RosCameraRead::refused;
  }
  if (!root.IsMap() || !root["camera_matrix"] ||
      !root["camera_matrix"].IsMap()) {
    error = path + ": " +
            (root.IsMap() ? "has no camera_matrix (an OpenCV camera file and "
                            "a ROS camera_info both need one)"
                          : "is not a map of keys");
    return RosCameraRead::notRos;
  }
  const auto refuse = [&](const std::string& why) {
    error = path + ": " + why;
    return RosCameraRead::refused;
  };
  const YAML::Node model = root["distortion_model"];
  if (model && !model.IsScalar())
    return refuse("distortion_model must be a name such as plumb_bob");
  const std::string modelName =
      model && model.IsScalar() ? model.Scalar() : "plumb_bob";
  if (modelName != "plumb_bob" && modelName != "rational_polynomial") {
    return refuse("distortion_model " + modelName +
                  (modelName == "equidistant" ? " (fisheye)" : "") +
                  " is not supported: only plumb_bob and rational_polynomial "
                  "are, in OpenCV's order");
  }
  cv::Mat camera, dist;
  problem = readRosMatrix(root["camera_matrix"], "camera_matrix", camera);
  if (problem.empty()) {
    problem = readRosMatrix(root["distortion_coefficients"],
                            "distortion_coefficients", dist);
  }
  if (!problem.empty()) return refuse(problem);
  cv::Size size;
  const YAML::Node width = root["image_width"], height = root["image_height"];
  if (width || height) {
    double w = 0, h = 0;
    if (!finiteNumber(width, w) || !finiteNumber(height, h) || w < 1 || h < 1 ||
        w > 1e6 || h > 1e6 || w != static_cast<int>(w) ||
        h != static_cast<int>(h)) {
      return refuse("image_width and image_height must be whole numbers");
    }
    size = cv::Size(static_cast<int>(w), static_cast<int>(h));
  }
  cameraMatrix = camera;
  distCoeffs = dist;
  imageSize = size;
  return RosCameraRead::read;
}

}  // namespace

RosCameraRead readRosCamera(const std::string& path, cv::Mat& cameraMatrix,
                            cv::Mat& distCoeffs, cv::Size& imageSize,
                            std::string& error) {
  // yaml-cpp throws where a node is not what its accessor expects (a
  // repeated key, an alias gone wrong): such a file is unusable.
  try {
    return readRosCameraNodes(path, cameraMatrix, distCoeffs, imageSize, error);
  } catch (const YAML::Exception& e) {
    error = path + ": " + e.what();
    return RosCameraRead::refused;
  }
}
