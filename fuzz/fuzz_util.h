// Shared set-up of the fuzz targets: a private working folder, since the
// readers open fixed file names in the current folder, and a silent report.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>

inline void enterScratchFolder() {
  static char folder[] = "/tmp/calibcheck-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  std::cout.rdbuf(nullptr);  // the loader's messages are not under test
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

inline void writeBytes(const std::string& name, const char* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}
