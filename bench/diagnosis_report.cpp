// diagnosis_report DIR OUT.md PLOT.png
//
// Gathers the runs bench/diagnosis left in
// DIR/<condition>/<setting>/<fault>/<seed>/ (each holding truth.yml,
// data_camera.yml and calibcheck-report's report.json) into Markdown
// tables: per condition and fault, how often the planted cause was named
// first, another cause was named, or none, and how close the fitted value
// came; for clean scenes, how often any cause was claimed. PLOT.png draws
// the share named first per fault against each condition's setting.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The cause a planted fault should be named as.
std::string causeOf(const std::string& fault) {
  static const std::map<std::string, std::string> causes = {
      {"clean", ""},
      {"offset", "tag_offset"},
      {"quaternion-order", "quaternion_order"},
      {"rotation-direction", "rotation_direction"},
      {"inverted", "pose_inverted"},
      {"unit", "position_unit"},
      {"focal", "focal_length"},
      {"principal", "principal_point"}};
  const auto found = causes.find(fault);
  return found == causes.end() ? "?" : found->second;
}

// One weighed candidate of a scene's report.json.
struct Weighed {
  std::string cause;
  bool significant = false;  // as the tool judged it
  bool moved = true;         // beyond 3 sigma (continuous, or a pair's offset)
  double rmsBefore = 0, rmsAfter = 0, reprojectionBefore = 0,
         reprojectionAfter = 0;
  bool rightValue = false;  // its value is the truth's
  double valueError = NAN;  // mm, % or px, as the cause has
};

struct Scene {
  bool solved = false;  // the report was written
  std::vector<Weighed> candidates;
  double maxError = 0, rmsError = 0;  // the run's summary, m
  int outliers = 0;
};

struct Outcome {
  bool solved = false;
  std::string named;  // first significant cause, or ""
  bool rightValue = false;
  double valueError = NAN;
};

// The folder name of a fault setting: "offset_xy2mm" -> "offset".
std::string faultKind(const std::string& folder) {
  return folder.substr(0, folder.find('_'));
}

double numberOr(const nlohmann::json& value, double otherwise) {
  return value.is_number() ? value.get<double>() : otherwise;
}

// Whether `fitted` lies beyond 3 sigma of `input` in any component; an
// undetermined sigma never does.
bool beyond(const nlohmann::json& fitted, const nlohmann::json& input,
            const nlohmann::json& sigma) {
  bool moved = false;
  for (size_t k = 0; k < fitted.size(); ++k) {
    const double s = numberOr(sigma[k], INFINITY);
    moved =
        moved || (std::isfinite(s) && std::abs(fitted[k].get<double>() -
                                               input[k].get<double>()) > 3 * s);
  }
  return moved;
}

Scene readScene(const fs::path& dir, const std::string& kind) {
  Scene scene;
  std::ifstream jsonFile(dir / "report" / "report.json");
  cv::FileStorage truth((dir / "truth.yml").string(), cv::FileStorage::READ);
  cv::FileStorage camera((dir / "data_camera.yml").string(),
                         cv::FileStorage::READ);
  if (!jsonFile || !truth.isOpened() || !camera.isOpened()) return scene;
  nlohmann::json json;
  try {
    jsonFile >> json;
  } catch (const std::exception&) {
    return scene;
  }
  scene.solved = true;
  scene.maxError = json["summary"]["maxError"].get<double>();
  scene.rmsError = json["summary"]["rmsError"].get<double>();
  scene.outliers = json["summary"]["outliers"].get<int>();
  std::vector<double> values;
  for (const cv::FileNode& fault : truth["faults"]) {
    for (const cv::FileNode& v : fault["values"])
      values.push_back(static_cast<double>(v));
  }
  cv::Mat K, trueOffset;
  camera["camera_matrix"] >> K;
  truth["true_tag_offset"] >> trueOffset;
  for (const nlohmann::json& c : json.value("diagnosis", nlohmann::json())) {
    Weighed w;
    w.cause = c["cause"].get<std::string>();
    w.significant = c["significant"].get<bool>();
    w.rmsBefore = numberOr(c["rmsBefore"], INFINITY);
    w.rmsAfter = numberOr(c["rmsAfter"], INFINITY);
    w.reprojectionBefore = numberOr(c["reprojectionBefore"], INFINITY);
    w.reprojectionAfter = numberOr(c["reprojectionAfter"], INFINITY);
    const nlohmann::json& fitted = c["fitted"];
    if (c.contains("sigma")) w.moved = beyond(fitted, c["input"], c["sigma"]);
    if (c.contains("offsetSigma")) {
      nlohmann::json input = nlohmann::json::array({0.087, 0.032, 0.0});
      w.moved = beyond(c["offset"], input, c["offsetSigma"]);
    }
    if (w.cause != causeOf(kind)) {
      scene.candidates.push_back(w);
      continue;
    }
    if (kind == "offset") {
      // The offset the tool puts in rig-fitted.yml: components the images
      // determine (beyond 3 sigma of the input) take the fitted value.
      double e2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double input = c["input"][k].get<double>();
        const double sigma = numberOr(c["sigma"][k], INFINITY);
        const double value = fitted[k].get<double>();
        const double claimed =
            std::isfinite(sigma) && std::abs(value - input) > 3 * sigma ? value
                                                                        : input;
        const double d = claimed - trueOffset.at<double>(k);
        e2 += d * d;
      }
      w.valueError = 1000 * std::sqrt(e2);
      w.rightValue = w.valueError < 0.5;
    } else if (kind == "focal") {
      const double trueFx = K.at<double>(0, 0) / values.at(0);
      w.valueError = 100 * std::abs(fitted[0].get<double>() - trueFx) / trueFx;
      w.rightValue = w.valueError < 1;
    } else if (kind == "principal") {
      w.valueError = std::hypot(
          fitted[0].get<double>() - (K.at<double>(0, 2) - values.at(0)),
          fitted[1].get<double>() - (K.at<double>(1, 2) - values.at(1)));
      w.rightValue = w.valueError < 3;
    } else if (kind == "quaternion-order") {
      w.rightValue = fitted == "xyzw";
    } else if (kind == "rotation-direction") {
      w.rightValue = fitted == "gripper_to_world";
    } else if (kind == "inverted") {
      w.rightValue = fitted == true;
    } else if (kind == "unit") {
      w.rightValue = std::abs(fitted.get<double>() - 0.001) < 1e-12;
    }
    scene.candidates.push_back(w);
  }
  return scene;
}

// The scene's verdict: as the tool gave it (plane <= 0), or as it would be
// with thresholds `plane` and `reprojection`.
Outcome outcomeOf(const Scene& scene, double plane = 0,
                  double reprojection = 0) {
  Outcome o;
  o.solved = scene.solved;
  const Weighed* first = nullptr;
  for (const Weighed& w : scene.candidates) {
    const bool significant =
        plane <= 0
            ? w.significant
            : w.moved && w.rmsAfter <= plane * w.rmsBefore &&
                  w.reprojectionAfter <= reprojection * w.reprojectionBefore;
    if (significant && (first == nullptr || w.rmsAfter < first->rmsAfter))
      first = &w;
  }
  if (first == nullptr) return o;
  o.named = first->cause;
  o.rightValue = first->rightValue;
  o.valueError = first->valueError;
  return o;
}

struct Cell {
  int scenes = 0, solved = 0, namedFirst = 0, right = 0, other = 0, none = 0;
  std::vector<double> valueErrors;
};

std::string fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

std::string general(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

std::string share(int n, int of) {
  return std::to_string(n) + " of " + std::to_string(of);
}

// Draws, per condition, the share of fault scenes whose cause was named
// first (right value included) against the condition's setting.
void drawPlot(
    const std::vector<std::string>& conditions,
    const std::map<std::string, std::map<double, std::map<std::string, Cell>>>&
        cells,
    const std::vector<std::string>& faults, const std::string& path) {
  const int panel = 360, height = 330, top = 40, bottom = 60, left = 50;
  cv::Mat image(height, panel * static_cast<int>(conditions.size()) + 180,
                CV_8UC3, cv::Scalar::all(255));
  // BGR, twelve that stay apart on white.
  const cv::Scalar palette[] = {
      {180, 119, 31},  {14, 127, 255}, {44, 160, 44},   {40, 39, 214},
      {189, 103, 148}, {75, 86, 140},  {194, 119, 227}, {127, 127, 127},
      {34, 189, 188},  {207, 190, 23}, {0, 0, 0},       {120, 200, 255}};
  const auto text = [&](const std::string& s, cv::Point at, double scale) {
    cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar::all(30), 1, cv::LINE_AA);
  };
  for (size_t c = 0; c < conditions.size(); ++c) {
    const int x0 = static_cast<int>(c) * panel + left;
    const int w = panel - left - 20, h = height - top - bottom;
    const auto& settings = cells.at(conditions[c]);
    const double lo = settings.begin()->first, hi = settings.rbegin()->first;
    const auto px = [&](double v) {
      return x0 + static_cast<int>(hi > lo ? (v - lo) / (hi - lo) * w : w / 2);
    };
    const auto py = [&](double f) {
      return top + static_cast<int>((1 - f) * h);
    };
    cv::rectangle(image, {x0, top}, {x0 + w, top + h}, cv::Scalar::all(160));
    for (const double f : {0.0, 0.5, 1.0}) {
      text(fixed(100 * f, 0) + "%", {x0 - 45, py(f) + 5}, 0.4);
    }
    for (const auto& [setting, byFault] : settings)
      text(general(setting), {px(setting) - 15, top + h + 18}, 0.4);
    text(conditions[c], {x0, top + h + 45}, 0.5);
    for (size_t f = 0; f < faults.size(); ++f) {
      cv::Point previous(-1, -1);
      for (const auto& [setting, byFault] : settings) {
        const auto found = byFault.find(faults[f]);
        if (found == byFault.end() || found->second.scenes == 0) continue;
        const Cell& cell = found->second;
        const double rate = faults[f] == "clean"
                                ? static_cast<double>(cell.none) / cell.scenes
                                : static_cast<double>(cell.right) / cell.scenes;
        const cv::Point p(px(setting), py(rate));
        cv::circle(image, p, 3, palette[f % 12], cv::FILLED, cv::LINE_AA);
        if (previous.x >= 0)
          cv::line(image, previous, p, palette[f % 12], 2, cv::LINE_AA);
        previous = p;
      }
    }
  }
  const int legend = panel * static_cast<int>(conditions.size()) + 5;
  for (size_t f = 0; f < faults.size(); ++f) {
    const int y = top + 10 + 20 * static_cast<int>(f);
    cv::line(image, {legend, y}, {legend + 20, y}, palette[f % 12], 3);
    text(faults[f] == "clean" ? "clean: nothing" : faults[f],
         {legend + 26, y + 5}, 0.42);
  }
  text("share of scenes named first with the right value", {left, 22}, 0.55);
  cv::imwrite(path, image);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: diagnosis_report DIR OUT.md PLOT.png\n";
    return 2;
  }
  // condition -> setting -> fault folder -> outcomes
  std::map<std::string, std::map<double, std::map<std::string, Cell>>> cells;
  std::vector<std::string> faults;
  std::vector<std::pair<std::string, Scene>> scenes;  // fault folder, scene
  // condition -> setting -> seed -> clean scene
  std::map<std::string, std::map<double, std::map<std::string, Scene>>>
      cleanRuns;
  for (const auto& condition : fs::directory_iterator(argv[1])) {
    if (!condition.is_directory()) continue;
    for (const auto& setting : fs::directory_iterator(condition.path())) {
      const double value = std::stod(setting.path().filename().string());
      for (const auto& fault : fs::directory_iterator(setting.path())) {
        const std::string name = fault.path().filename().string();
        if (std::find(faults.begin(), faults.end(), name) == faults.end())
          faults.push_back(name);
        Cell& cell = cells[condition.path().filename().string()][value][name];
        for (const auto& seed : fs::directory_iterator(fault.path())) {
          const Scene scene = readScene(seed.path(), faultKind(name));
          scenes.push_back({name, scene});
          if (name == "clean")
            cleanRuns[condition.path().filename().string()][value]
                     [seed.path().filename().string()] = scene;
          const Outcome o = outcomeOf(scene);
          ++cell.scenes;
          cell.solved += o.solved;
          const std::string expected = causeOf(faultKind(name));
          if (o.named.empty()) {
            ++cell.none;
          } else if (o.named == expected) {
            ++cell.namedFirst;
            cell.right += o.rightValue;
            if (!std::isnan(o.valueError))
              cell.valueErrors.push_back(o.valueError);
          } else {
            ++cell.other;
          }
        }
      }
    }
  }
  std::sort(faults.begin(), faults.end());
  std::vector<std::string> conditions;
  for (const auto& [name, settings] : cells) conditions.push_back(name);

  std::ofstream out(argv[2]);
  int cleanScenes = 0, cleanBlamed = 0, faultScenes = 0, faultRight = 0,
      faultWrong = 0;
  for (const std::string& condition : conditions) {
    out << "### " << condition << "\n\n";
    out << "| setting | fault | scenes | named first, right value | named "
           "first, value off | another cause | none | value error median / "
           "worst |\n|---|---|---|---|---|---|---|---|\n";
    for (const auto& [setting, byFault] : cells[condition]) {
      for (const std::string& fault : faults) {
        const auto found = byFault.find(fault);
        if (found == byFault.end()) continue;
        Cell cell = found->second;
        const bool clean = fault == "clean";
        if (clean) {
          cleanScenes += cell.scenes;
          cleanBlamed += cell.scenes - cell.none;
        } else {
          faultScenes += cell.scenes;
          faultRight += cell.right;
          faultWrong += cell.other;
        }
        std::string errors = "";
        if (!cell.valueErrors.empty()) {
          std::sort(cell.valueErrors.begin(), cell.valueErrors.end());
          errors = fixed(cell.valueErrors[cell.valueErrors.size() / 2], 3) +
                   " / " + fixed(cell.valueErrors.back(), 3);
        }
        out << "| " << setting << " | " << fault << " | " << cell.scenes
            << " | " << (clean ? "" : share(cell.right, cell.scenes)) << " | "
            << (clean ? "" : share(cell.namedFirst - cell.right, cell.scenes))
            << " | " << share(cell.other, cell.scenes) << " | "
            << share(cell.none, cell.scenes) << " | " << errors << " |\n";
      }
    }
    out << "\n";
  }
  out << "Over all conditions: clean scenes with a cause claimed: "
      << share(cleanBlamed, cleanScenes)
      << "; fault scenes named first with the right value: "
      << share(faultRight, faultScenes)
      << "; fault scenes blamed on another cause: "
      << share(faultWrong, faultScenes) << ".\n";
  // What a sound cell shows: the clean scenes' errors and outliers.
  out << "\n### Clean scenes\n\nThe errors calibcheck reports for the clean "
         "scenes (mm), median and largest over the seeds, and how many of "
         "their images were flagged as outliers.\n\n| condition | setting | "
         "scenes | RMS error median / largest | max error median / largest | "
         "outliers |\n|---|---|---|---|---|---|\n";
  for (const std::string& condition : conditions) {
    for (const auto& [setting, byFault] : cells[condition]) {
      std::vector<double> rms, max;
      int outliers = 0;
      for (const auto& [key, scene] : cleanRuns[condition][setting]) {
        (void)key;
        rms.push_back(1000 * scene.rmsError);
        max.push_back(1000 * scene.maxError);
        outliers += scene.outliers;
      }
      if (rms.empty()) continue;
      std::sort(rms.begin(), rms.end());
      std::sort(max.begin(), max.end());
      out << "| " << condition << " | " << setting << " | " << rms.size()
          << " | " << fixed(rms[rms.size() / 2], 3) << " / "
          << fixed(rms.back(), 3) << " | " << fixed(max[max.size() / 2], 3)
          << " / " << fixed(max.back(), 3) << " | " << outliers << " |\n";
    }
  }
  // The rule's two margins over a grid: what each pair would have claimed
  // on the same scenes (the 3-sigma part unchanged).
  out << "\n### Thresholds\n\nThe same scenes judged with other margins "
         "(plane error and reprojection error after the fit, as a fraction of "
         "before); the tool's are kPlaneImprovement and "
         "kReprojectionImprovement.\n\n| plane | reprojection | clean scenes "
         "blamed | faults named right | faults blamed on another cause |\n"
         "|---|---|---|---|---|\n";
  for (const double plane : {0.3, 0.5, 0.7, 0.8, 0.9}) {
    for (const double reprojection : {0.9, 0.95, 0.99}) {
      int blamed = 0, clean = 0, right = 0, wrong = 0, faulted = 0;
      for (const auto& [name, scene] : scenes) {
        const Outcome o = outcomeOf(scene, plane, reprojection);
        if (name == "clean") {
          ++clean;
          blamed += !o.named.empty();
        } else {
          ++faulted;
          right += o.named == causeOf(faultKind(name)) && o.rightValue;
          wrong += !o.named.empty() && o.named != causeOf(faultKind(name));
        }
      }
      out << "| " << plane << " | " << reprojection << " | "
          << share(blamed, clean) << " | " << share(right, faulted) << " | "
          << share(wrong, faulted) << " |\n";
    }
  }
  drawPlot(conditions, cells, faults, argv[3]);
  std::cout << "clean blamed " << cleanBlamed << "/" << cleanScenes
            << ", faults right " << faultRight << "/" << faultScenes
            << ", other cause " << faultWrong << "\n";
  return 0;
}
