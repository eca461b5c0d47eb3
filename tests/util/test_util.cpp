/*
 * Gives tests scratch folders, file helpers, fixture texts and a way to run a built program and
 * collect what it did. A run forks a child whose output goes to files in a scratch folder of its
 * own, polls until the child ends or is killed at the time limit, then reads the files back. The
 * fixture builders only assemble text, which a test writes into its folder before the run.
 * Failures to set up a folder, write a file or start a child are thrown as exceptions.
 */
#include "tests/util/test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testutil {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "calibcheck-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so the path is stored only after the call.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  writeFile(file(name), content);
}

// A file that cannot be opened reads as empty text, with no error raised.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Output goes to files, not pipes, so a child that prints a lot cannot block on a full pipe while
// the parent only polls.
RunResult runProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string& cwd, int limitSeconds) {
  TempDir capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");

  // The argument list is built before the fork because allocating memory is not async-signal-safe.
  // It points into program and args, and execv needs the closing null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 127 reports a failed setup or exec, as a shell does. _exit skips the exit handlers
    // and stream buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // execv does no PATH search, and a relative program path is resolved against cwd, since chdir
    // has already run.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child still runs, which leads on to the deadline
    // check and a short sleep.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    // The loop goes on after the kill so that waitpid still reaps the child; timedOut keeps the
    // signal from being sent twice.
    if (!result.timedOut && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  if (result.timedOut) {
    const std::string killed =
        "\n[killed after " + std::to_string(limitSeconds) + " s]\n";
    result.out += killed;
    result.err += killed;
  }
  // An exit code exists only for a child that was not ended by a signal, so otherwise exitStatus
  // stays -1.
  if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  } else {
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

// The data text is inserted as given, so it must hold rows * cols numbers separated by commas.
std::string yamlMatrix(const std::string& key, int rows, int cols,
                       const std::string& dt, const std::string& data) {
  return key + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
         "\n   cols: " + std::to_string(cols) + "\n   dt: " + dt +
         "\n   data: [ " + data + " ]\n";
}

std::string goodCameraFile() {
  return "%YAML:1.0\n---\n" +
         yamlMatrix("camera_matrix", 3, 3, "d",
                    "1800., 0., 640., 0., 1800., 480., 0., 0., 1.") +
         yamlMatrix("distortion_coefficients", 5, 1, "d",
                    "-0.1, 0.05, 0.001, -0.001, 0.");
}

// Paths are inserted without XML escaping, so they must not contain characters such as & or <.
std::string imageListFile(const std::vector<std::string>& paths) {
  std::string text = "<?xml version=\"1.0\"?>\n<opencv_storage>\n<images>\n";
  for (const std::string& path : paths) text += "  <_>\"" + path + "\"</_>\n";
  return text + "</images>\n</opencv_storage>\n";
}

// Both matrices get the same row count, so the texts must hold 4 and 3 numbers per row.
std::string robotFile(const std::string& quaternionRows,
                      const std::string& positionRows, int rows) {
  return "%YAML:1.0\n---\n" +
         yamlMatrix("quaternions", rows, 4, "d", quaternionRows) +
         yamlMatrix("position", rows, 3, "d", positionRows);
}

std::string calibcheckBinary() { return CALIBCHECK_BINARY; }

}  // namespace testutil

namespace testutil {
std::string renderBinary() { return RENDER_SCENE_BINARY; }
std::string reportBinary() { return REPORT_BINARY; }

RunResult runReport(const std::string& folder,
                    const std::vector<std::string>& args, int limitSeconds) {
  return runProgram(reportBinary(), args, folder, limitSeconds);
}

// Reads one character at a time, with quoted telling whether commas and line ends are plain text.
// The record a,"b ""c""" gives the fields a and b "c", as a doubled quote inside quotes stands for
// one.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      ++i;
    } else {
      field += c;
    }
  }
  // Text ending in a,b without CRLF leaves a in row and b in field. The check does not stop the
  // test, and the returned rows lack that record.
  EXPECT_TRUE(field.empty() && row.empty()) << "last record unterminated";
  return rows;
}

std::string captureStdout(const std::function<void()>& action) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  try {
    action();
  } catch (...) {
    // std::cout must get its old buffer back on a throw too, or it would keep pointing at captured
    // after that is destroyed.
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return captured.str();
}

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}
}  // namespace testutil
