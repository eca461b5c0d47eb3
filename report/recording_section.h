// What a run read from a ROS 2 bag, as the page, report.json and the
// terminal say it: the topics, the chain of frames the poses come from,
// the stops found on a timeline, the images checked and those left out.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "bag/recording.h"

void writeRecordingSection(std::ostream& out, const Recording& recording,
                           const RecordingOptions& options);

nlohmann::ordered_json recordingJson(const Recording& recording,
                                     const RecordingOptions& options);

// "bag: 12 stops on /tf (base_link <- flange <- tool0), 12 images of 240 on
// /camera/image_raw checked, 3 left out"
std::string recordingLine(const Recording& recording);
