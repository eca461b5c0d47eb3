/*
 * Loads a cell and hands its images and matrices to the run's record, which stays untouched when
 * loading fails because nothing is copied before loadCell succeeds.
 */
#include "app/load.h"

#include <iostream>

#include "cell/cell.h"

bool loadInputs(RunData& run) {
  CellFiles files;
  files.otherFormats = false;
  Cell cell;
  std::string message;
  if (!loadCell(files, cell, message)) {
    std::cout << message << std::endl;
    return false;
  }
  run.imageList = std::move(cell.imageList);
  run.imageCount = static_cast<int32_t>(run.imageList.size());
  run.cameraMatrix = cell.cameraMatrix;
  run.distCoeffs = cell.distCoeffs;
  run.robotPositions = cell.robotPositions;
  run.robotQuaternions = cell.robotQuaternions;
  return true;
}
