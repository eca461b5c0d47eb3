/*
 * Finds the static transform publishers of a ROS launch file (ROS 1 or 2 XML, ROS 2 YAML or
 * Python) and rewrites one in place, or writes a new launch file. readLaunchFile picks a frontend
 * from the text and the path. The frontend turns a publisher's arguments into words that carry
 * both their value and their written text, and the argument readers fill a StaticPublisher from
 * them. Its argsBegin and argsEnd are byte offsets into the text read, so withTransform needs that
 * same text. Problems travel as thrown Refusal values, which readLaunchFile turns into its error
 * string.
 */
#include "io/launch_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "geometry/rotation.h"
#include "io/number_text.h"
#include "io/storage.h"

namespace {

// Thrown by value wherever the file cannot be read with certainty. addNode and readPython catch it
// to put the publisher's name and line in front, applyCondition and declare keep its text as the
// reason why something is unknown, and readLaunchFile is the last to catch it.
struct Refusal {
  std::string why;
};

// The size is compared first because the subtraction would wrap around for an `s` shorter than
// `tail`.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// `s` for a one-line message: control characters escaped, long text cut.
std::string shown(const std::string& s) {
  // Counts bytes of `s`, not of the result: 80 control characters give up to 320 characters.
  constexpr size_t kMax = 80;
  std::string out;
  for (size_t k = 0; k < s.size() && k < kMax; ++k) {
    // Unsigned, because a plain char may be signed: the bytes of non-ASCII text would then be
    // negative, fall under 0x20 and be escaped.
    const unsigned char c = s[k];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > kMax) out += "...";
  return out;
}

std::string quoted(const std::string& s) { return "\"" + shown(s) + "\""; }

// 1-based line of a byte offset.
class Lines {
 public:
  // Keeps the offset at which each line starts. The first entry is 0 even for an empty text, so
  // at() gives at least 1.
  explicit Lines(const std::string& text) {
    starts_.push_back(0);
    for (size_t k = 0; k < text.size(); ++k)
      if (text[k] == '\n') starts_.push_back(k + 1);
  }
  int at(size_t offset) const {
    return static_cast<int>(
        std::upper_bound(starts_.begin(), starts_.end(), offset) -
        starts_.begin());
  }
  std::string where(size_t offset) const {
    return "line " + std::to_string(at(offset));
  }

 private:
  // Ascending, since it is filled in one pass over the text; the binary search in at() relies on
  // it.
  std::vector<size_t> starts_;
};

// ---------------------------------------------------------------------------
// The publishers' argv.

// A finite decimal number filling the whole of `word`:
// [+-] digits [. digits] [(e|E) [+-] digits]. Stricter than the programs'
// atof (ROS 1) and std::stod (ROS 2), which read "1.5abc" as 1.5 and take
// inf, nan and hex, and (stod) abort on a value out of range: all of those
// are refused here rather than read as some number.
bool decimalNumber(const std::string& word, double& value) {
  // Checks the whole word's form by hand and leaves only the conversion to strtod. "-1.5e3", ".5"
  // and "5." pass; "." and "e3" have no digit before the exponent, and "1e" has none after it, so
  // they are refused.
  const size_t n = word.size();
  // The bound check is part of the test, so the scans below can run up to the end of the word
  // without checking it again.
  const auto digit = [&](size_t k) {
    return k < n && std::isdigit(static_cast<unsigned char>(word[k]));
  };
  size_t k = 0, digits = 0;
  if (k < n && (word[k] == '+' || word[k] == '-')) ++k;
  for (; digit(k); ++k) ++digits;
  if (k < n && word[k] == '.')
    for (++k; digit(k); ++k) ++digits;
  if (digits == 0) return false;
  if (k < n && (word[k] == 'e' || word[k] == 'E')) {
    ++k;
    if (k < n && (word[k] == '+' || word[k] == '-')) ++k;
    if (!digit(k)) return false;
    while (digit(k)) ++k;
  }
  if (k != n) return false;
  // strtod sets errno on a range error but does not clear it on success, so an ERANGE left by an
  // earlier call would refuse a good number. "1e400" has a valid form and is refused here.
  errno = 0;
  value = std::strtod(word.c_str(), nullptr);
  return errno != ERANGE && std::isfinite(value);
}

// A program argument: what the program receives, and its text as written.
struct Word {
  // `value` has its quotes and substitutions resolved and is what gets interpreted. `text` is what
  // goes back into the file, so that a frame written as $(arg cam) stays a reference after the
  // transform is replaced.
  std::string value;
  std::string text;
};

double number(const Word& word, const std::string& name) {
  double value = 0;
  if (!decimalNumber(word.value, value))
    throw Refusal{name +
                  " is not a finite decimal number: " + quoted(word.value)};
  return value;
}

// The rotation of a quaternion that tf2 takes: BufferCore drops a transform
// whose |q|^2 is off 1 by 0.01; within 1e-3 of unit length here, then
// normalised as tf2's matrix conversion does.
cv::Matx33d unitQuaternion(double qx, double qy, double qz, double qw) {
  // The test is written as a negated <= so that a norm that is not a number is refused as well. A
  // rounded 0 0 0.7071 0.7071 passes (norm about 0.99999), while 0 0 0.7 0.7 does not (about
  // 0.98995).
  const double norm = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
  if (!(std::abs(norm - 1) <= 1e-3))
    throw Refusal{"the quaternion (qx qy qz qw) " + shortestDecimal(qx) + " " +
                  shortestDecimal(qy) + " " + shortestDecimal(qz) + " " +
                  shortestDecimal(qw) + " is not of unit length (norm " +
                  significantDigits(norm, 6) + ")"};
  // The arguments give w last, and this function takes it first.
  return rotationFromQuaternion(qw, qx, qy, qz);
}

// The frame id tf2 keeps: BufferCore strips one leading slash.
std::string tfFrame(const std::string& id) {
  return !id.empty() && id[0] == '/' ? id.substr(1) : id;
}

// Both names are compared after the leading slash is taken off, so "/base" and "base" count as the
// same frame. The written texts are kept with their slash for writing back.
void setFrames(const Word& parent, const Word& child, StaticPublisher& p) {
  p.parentFrame = tfFrame(parent.value);
  p.childFrame = tfFrame(child.value);
  p.parentText = parent.text;
  p.childText = child.text;
  if (p.parentFrame.empty() || p.childFrame.empty())
    throw Refusal{"its parent or child frame id is empty"};
  if (p.parentFrame == p.childFrame)
    throw Refusal{"it publishes frame " + quoted(p.parentFrame) + " in itself"};
}

// x y z qx qy qz qw parent child, or x y z yaw pitch roll parent child.
void positional(const std::vector<const Word*>& a, bool quaternion,
                StaticPublisher& p) {
  // These names serve the messages only. Their order is the order of the arguments, so v[3] to
  // v[5] are yaw, pitch and roll in the Euler form.
  static const char* const kQuaternion[] = {"x",  "y",  "z", "qx",
                                            "qy", "qz", "qw"};
  static const char* const kEuler[] = {"x", "y", "z", "yaw", "pitch", "roll"};
  // The frames follow the numbers, so `a` has to hold count + 2 words: 9 with a quaternion, 8
  // without. Both callers make sure of that.
  const size_t count = quaternion ? 7 : 6;
  double v[7] = {};
  for (size_t k = 0; k < count; ++k)
    v[k] = number(*a[k], quaternion ? kQuaternion[k] : kEuler[k]);
  p.parentFromChild.translation = {v[0], v[1], v[2]};
  // The programs' setRPY(roll, pitch, yaw) is Rz(yaw) Ry(pitch) Rx(roll).
  p.parentFromChild.rotation = quaternion
                                   ? unitQuaternion(v[3], v[4], v[5], v[6])
                                   : rotationFromEulerZyx(v[3], v[4], v[5]);
  p.args = quaternion ? TransformArgs::quaternion : TransformArgs::yawPitchRoll;
  setFrames(*a[count], *a[count + 1], p);
}

// ROS 1: tf's static_transform_publisher when `tf`, else tf2_ros's.
void readRos1Args(const std::vector<Word>& argv, bool tf, StaticPublisher& p) {
  // ros::init removes every argument holding ":=" (remappings, roslaunch's
  // __name:= and __log:=) before the program counts the rest.
  std::vector<size_t> kept;
  // Positions are kept rather than words, so that the arguments that are not part of the transform
  // can be told apart further down.
  for (size_t k = 0; k < argv.size(); ++k)
    if (argv[k].value.find(":=") == std::string::npos) kept.push_back(k);
  const size_t n = kept.size();
  bool quaternion = false;
  size_t used = 0;
  if (tf) {
    // tf takes a period after the frames: 10 args are x y z qx qy qz qw
    // parent child period_in_ms, 9 are x y z yaw pitch roll parent child
    // period_in_ms.
    if (n != 9 && n != 10)
      throw Refusal{
          "tf's static_transform_publisher takes x y z yaw pitch roll parent "
          "child period_in_ms or x y z qx qy qz qw parent child "
          "period_in_ms, not " +
          std::to_string(n) + " args"};
    // For "0 0 1 0 0 0 base cam 100" n is 9, so the rotation is yaw, pitch and roll, and `used` is
    // 8: the period is not part of the transform.
    quaternion = n == 10;
    used = n - 1;
    // Called for its check alone; the value is not needed, as the period is written back from its
    // text.
    number(argv[kept[used]], "period_in_ms");
  } else {
    // tf2_ros takes no period: 8 args are x y z yaw pitch roll parent
    // child, 9 or more are x y z qx qy qz qw parent child (the rest
    // ignored). So 9 args are yaw pitch roll and a period for tf but a
    // quaternion for tf2_ros: the package decides.
    if (n < 8)
      throw Refusal{
          "tf2_ros's static_transform_publisher takes x y z qx qy qz qw "
          "parent child or x y z yaw pitch roll parent child, not " +
          std::to_string(n) + " args"};
    quaternion = n >= 9;
    used = quaternion ? 9 : 8;
  }
  std::vector<const Word*> a;
  // Marks the arguments that hold the transform and the frames. The others, remappings and tf's
  // period among them, go to otherArgs in their written order, and withTransform puts them after
  // the frames. That leaves the period right behind the child frame, where tf looks for it.
  std::vector<bool> transform(argv.size(), false);
  for (size_t k = 0; k < used; ++k) {
    a.push_back(&argv[kept[k]]);
    transform[kept[k]] = true;
  }
  positional(a, quaternion, p);
  for (size_t k = 0; k < argv.size(); ++k)
    if (!transform[k]) p.otherArgs.push_back(argv[k].text);
}

// ROS 2 tf2_ros: the named options, or the deprecated positional forms
// (the only ones Foxy's program knew).
void readRos2Args(const std::vector<Word>& argv, StaticPublisher& p) {
  // rclcpp::init_and_remove_ros_arguments drops every --ros-args section
  // (to a "--" or the end) before the program parses the rest.
  std::vector<const Word*> a;
  // In "--ros-args -r a:=b -- --x 1" the first four words go to otherArgs, the closing "--"
  // included, and "--x 1" goes on to the parser. Keeping both ends of the section means that it
  // can be written back after the new words and still be closed. A "--" outside a section is an
  // ordinary word here.
  bool rosArgs = false;
  for (const Word& w : argv) {
    if (w.value == "--ros-args") {
      rosArgs = true;
    } else if (!rosArgs) {
      a.push_back(&w);
      continue;
    } else if (w.value == "--") {
      rosArgs = false;
    }
    p.otherArgs.push_back(w.text);
  }
  // The order is shared with kFlags, `value` and `seen`; an option added in one has to be added at
  // the same place in the others.
  enum { kX, kY, kZ, kQx, kQy, kQz, kQw, kRoll, kPitch, kYaw, kCount };
  static const char* const kFlags[kCount] = {
      "--x",  "--y",  "--z",    "--qx",    "--qy",
      "--qz", "--qw", "--roll", "--pitch", "--yaw"};
  // The 1 belongs to kQw: without a rotation option the result is the identity. If only some of
  // the quaternion is given, the rest keeps these defaults, and unitQuaternion then decides
  // whether the whole has unit length.
  double value[kCount] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // Kept apart from the values, since a given 0 and a default 0 look the same but choose different
  // forms.
  bool seen[kCount] = {};
  const Word* frame = nullptr;
  const Word* child = nullptr;
  std::vector<const Word*> loose;
  for (size_t k = 0; k < a.size(); ++k) {
    const std::string& flag = a[k]->value;
    if (flag == "--help" || flag == "-h")
      throw Refusal{"it is given " + flag +
                    ", so it prints its usage and publishes nothing"};
    int option = -1;
    for (int f = 0; f < kCount; ++f)
      if (flag == kFlags[f]) option = f;
    const bool frameFlag = flag == "--frame-id" || flag == "--child-frame-id";
    if (option < 0 && !frameFlag) {
      loose.push_back(a[k]);
      continue;
    }
    // The next word is taken as the value whatever it looks like. That is what lets "--x -0.5"
    // work, and it also means that an option's value is never itself read as an option or as
    // --help.
    if (k + 1 == a.size()) throw Refusal{flag + " has no value"};
    const Word& given = *a[++k];
    if (frameFlag) {
      (flag == "--frame-id" ? frame : child) = &given;
    } else {
      value[option] = number(given, flag);
      seen[option] = true;
    }
  }
  // Any one option of a group is enough to choose the form; the others of the group keep their
  // defaults.
  const bool euler = seen[kRoll] || seen[kPitch] || seen[kYaw];
  const bool quaternion = seen[kQx] || seen[kQy] || seen[kQz] || seen[kQw];
  const bool translation = seen[kX] || seen[kY] || seen[kZ];
  if (euler && quaternion)
    throw Refusal{
        "it is given both a quaternion (--qx --qy --qz --qw) and --roll "
        "--pitch --yaw"};
  // Only 8 or 9 loose words make a positional call: 8 for yaw, pitch and roll, 9 for a quaternion.
  // Another count falls through to the message that names the first of them.
  if (loose.size() == 8 || loose.size() == 9) {
    if (euler || quaternion || translation || frame || child)
      throw Refusal{
          "it mixes the positional x y z ... parent child form with "
          "--options"};
    positional(loose, loose.size() == 9, p);
    return;
  }
  if (!loose.empty())
    throw Refusal{
        "it takes --x --y --z, --qx --qy --qz --qw or --roll --pitch --yaw, "
        "--frame-id and --child-frame-id, or 8 or 9 positional args; " +
        std::to_string(loose.size()) + " args are none of those, the first " +
        quoted(loose[0]->value)};
  if (frame == nullptr || child == nullptr)
    throw Refusal{"it has no --frame-id or no --child-frame-id"};
  p.args = TransformArgs::named;
  // Remembered so that withTransform writes the rotation back with the same options. A publisher
  // with neither kind gets a quaternion.
  p.namedEuler = euler;
  // `value` holds the angles as roll, pitch, yaw, and the function takes yaw first, so the order
  // is turned round in the call below.
  p.parentFromChild.translation = {value[kX], value[kY], value[kZ]};
  p.parentFromChild.rotation =
      euler ? rotationFromEulerZyx(value[kYaw], value[kPitch], value[kRoll])
            : unitQuaternion(value[kQx], value[kQy], value[kQz], value[kQw]);
  setFrames(*frame, *child, p);
}

// ROS 1 needs two entries because tf and tf2_ros read nine arguments differently. The package of
// the node decides between them in addNode.
enum class Program { ros1Tf2, ros1Tf, ros2 };

void readArgs(const std::vector<Word>& argv, Program program,
              StaticPublisher& p) {
  if (program == Program::ros2)
    readRos2Args(argv, p);
  else
    readRos1Args(argv, program == Program::ros1Tf, p);
}

std::string label(const std::string& name, int line) {
  return "static_transform_publisher" +
         (name.empty() ? "" : " " + quoted(name)) + " at line " +
         std::to_string(line);
}

// ---------------------------------------------------------------------------
// Substitutions and shlex, shared by the XML and YAML frontends.

// An argument's character and the span of the written text it comes from.
struct Char {
  // The span is what links a resolved character to the file. A character from a substitution
  // carries the span of the whole $(...), and one written with a backslash in ROS 2 carries the
  // span of both characters.
  char c;
  size_t begin, end;
};

// A run of plain text, or the value of one substitution. The two stay apart because ROS 2 splits
// only the text into words. begin and end are left at 0 for text, whose characters have spans of
// their own.
struct Piece {
  bool substitution = false;
  std::vector<Char> chars;
  size_t begin = 0, end = 0;  // a substitution's written span
};

// An argument may be declared and still have no value here, for instance when it has no default.
// `why` then explains it wherever the argument is used.
struct Var {
  bool known = false;
  std::string value;
  std::string why;  // when not known
};
using Vars = std::map<std::string, Var>;

// The value of the substitution $(body): ROS 1's $(arg name), ROS 2's
// $(var name [default]), from the file's own declarations (what a launch
// without command-line arguments uses); anything else (env, find, eval,
// nested substitutions) is refused.
std::string substitute(const std::string& body, bool ros2, const Vars& vars) {
  const std::string whole = "$(" + body + ")";
  std::vector<std::string> words;
  // Quotes, backslashes and a nested $( make the body too complex to read here, so a character of
  // that kind ends the attempt before the split.
  bool plain = body.find_first_of("$()'\"\\") == std::string::npos;
  // Splits at single spaces. The loop also runs for k equal to the size, so a trailing space or an
  // empty body gives an empty word, and an empty word clears `plain`. "var cam" gives "var" and
  // "cam".
  for (size_t k = 0; plain && k <= body.size();) {
    const size_t space = std::min(body.find(' ', k), body.size());
    words.push_back(body.substr(k, space - k));
    plain = !words.back().empty();
    k = space + 1;
  }
  const char* const command = ros2 ? "var" : "arg";
  // words[0] is looked at only when `plain` still holds, and then the loop has stored at least one
  // word.
  if (!plain || words[0] != command ||
      !(words.size() == 2 || (ros2 && words.size() == 3)))
    throw Refusal{whole + " cannot be resolved from the file alone"};
  const auto found = vars.find(words[1]);
  // A default inside the substitution counts only for a name that the file does not declare. A
  // declared name without a known value is refused even with such a default, since its value comes
  // from elsewhere.
  if (found != vars.end() && found->second.known) return found->second.value;
  if (found == vars.end() && words.size() == 3) return words[2];
  throw Refusal{whole + (found == vars.end()
                             ? " names an argument the file does not declare"
                             : " cannot be resolved: " + found->second.why)};
}

// `value`'s text and substitutions, each resolved. ROS 2's frontend also
// drops the backslash of every \c in the text (launch's
// replace_escaped_characters) and takes \$( as text.
std::vector<Piece> substitutions(const std::string& value, bool ros2,
                                 const Vars& vars) {
  std::vector<Piece> pieces;
  for (size_t k = 0; k < value.size();) {
    // For ROS 2 a $( right after a backslash stays text; the backslash itself is dropped in the
    // second pass below.
    const bool opens = value[k] == '$' && k + 1 < value.size() &&
                       value[k + 1] == '(' &&
                       !(ros2 && k > 0 && value[k - 1] == '\\');
    if (!opens) {
      // Text right after a substitution starts a new piece, so text and substitutions never share
      // one.
      if (pieces.empty() || pieces.back().substitution) pieces.emplace_back();
      pieces.back().chars.push_back({value[k], k, k + 1});
      ++k;
      continue;
    }
    // The first ')' ends the substitution. Of a nested "$(var $(var a))" the body is then "var
    // $(var a", and substitute refuses it for the '$' it holds.
    const size_t close = value.find(')', k + 2);
    if (close == std::string::npos)
      throw Refusal{"an unterminated $( in " + quoted(value)};
    Piece sub;
    sub.substitution = true;
    sub.begin = k;
    sub.end = close + 1;
    // Each character of the value gets the span of the whole substitution. If the value is later
    // split into several words, their spans overlap, and wordsOf recognises them by that.
    for (char c : substitute(value.substr(k + 2, close - k - 2), ros2, vars))
      sub.chars.push_back({c, k, close + 1});
    pieces.push_back(sub);
    k = close + 1;
  }
  if (ros2) {
    for (Piece& piece : pieces) {
      // Values are left as they are: the escapes belong to the written text, and a backslash
      // inside an argument's value is a real one.
      if (piece.substitution) continue;
      std::vector<Char> kept;
      const std::vector<Char>& in = piece.chars;
      for (size_t k = 0; k < in.size(); ++k) {
        // The two characters become one whose span covers both, so a word cut out of the written
        // text keeps its backslashes. A backslash before a line break, or last in its piece,
        // stays.
        if (in[k].c == '\\' && k + 1 < in.size() && in[k + 1].c != '\n') {
          kept.push_back({in[k + 1].c, in[k].begin, in[k + 1].end});
          ++k;
        } else {
          kept.push_back(in[k]);
        }
      }
      piece.chars = kept;
    }
  }
  return pieces;
}

// For values that are only looked at and not written back (conditions, names, defaults), so the
// spans are dropped.
std::string resolved(const std::string& value, bool ros2, const Vars& vars) {
  std::string out;
  for (const Piece& piece : substitutions(value, ros2, vars))
    for (const Char& c : piece.chars) out += c.c;
  return out;
}

// One word after the split. Its span starts at the first character's and reaches the furthest end
// met, so written.substr(begin, end - begin) gives the word back with its quotes.
struct Token {
  std::string value;
  size_t begin = 0, end = 0;  // span of the written text, quotes included
};

// Python's shlex.split(s) (POSIX mode, no comments), as roslaunch and ros2
// launch split args: whitespace " \t\r\n" separates words; outside quotes
// a backslash takes the next character; '...' takes everything; in "..."
// a backslash escapes only " and \.
std::vector<Token> shlexSplit(const std::vector<Char>& chars) {
  std::vector<Token> tokens;
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  Token token;
  bool inToken = false, quoted = false;
  char state = ' ';  // ' ' between words, 'a' in a word, a quote, '\\'
  // The state to return to after a backslash: 'a' outside quotes, '"' inside double ones.
  char escaped = ' ';
  // Called for quotes and backslashes too, although they add nothing to the value, since they
  // belong to the written word.
  const auto take = [&](const Char& c) {
    if (!inToken) token.begin = c.begin;
    inToken = true;
    token.end = std::max(token.end, c.end);
  };
  const auto finish = [&]() {
    // An empty word counts only if it was written with quotes: '' is an argument, two spaces in a
    // row are not.
    if (!token.value.empty() || quoted) tokens.push_back(token);
    token = Token();
    inToken = quoted = false;
  };
  for (const Char& ch : chars) {
    const char c = ch.c;
    if (state == ' ' || state == 'a') {
      if (space(c)) {
        // Of several spaces only the first ends a word; after it the state is already ' '.
        if (state == 'a') finish();
        state = ' ';
        continue;
      }
      take(ch);
      if (c == '\\') {
        escaped = 'a';
        state = '\\';
      } else if (c == '\'' || c == '"') {
        state = c;
      } else {
        token.value += c;
        state = 'a';
      }
    } else if (state == '\'' || state == '"') {
      take(ch);
      quoted = true;
      if (c == state) {
        // A closing quote returns to the word and does not end it, so a"b c"d is the one word ab
        // cd.
        state = 'a';
      } else if (c == '\\' && state == '"') {
        escaped = state;
        state = '\\';
      } else {
        token.value += c;
      }
    } else {  // after a backslash
      take(ch);
      // Inside double quotes the backslash stays before other characters: "a\n" holds a, a
      // backslash and n, while "a\"" holds a and a quote.
      if (escaped == '"' && c != '\\' && c != '"') token.value += '\\';
      token.value += c;
      state = escaped;
    }
  }
  // Reached at the end of the text with a quote or an escape still open, which Python's shlex
  // refuses too.
  if (state == '\'' || state == '"') throw Refusal{"a quote is never closed"};
  if (state == '\\') throw Refusal{"it ends in a backslash"};
  // The last word has no space after it to end it.
  if (state == 'a') finish();
  return tokens;
}

// Words whose written spans overlap came from one substitution that the
// split cut in two; they have no text of their own to write back.
std::vector<Word> wordsOf(const std::vector<Token>& tokens,
                          const std::string& written,
                          std::string (*rewrite)(const std::string&)) {
  std::vector<Word> words;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    // With $(arg pose) worth "0 0 1" the three words all carry the span of $(arg pose). Writing
    // that text for one of them would bring back all three, so each is written from its value
    // instead. Comparing neighbours is enough, as the words are in the order of the text.
    const bool shared = (k > 0 && tokens[k - 1].end > t.begin) ||
                        (k + 1 < tokens.size() && tokens[k + 1].begin < t.end);
    // An empty span belongs to a word that is not written anywhere, such as the one of an empty
    // attribute; the rewrite gives it a form of its own. Other words keep their text,
    // substitutions included.
    words.push_back({t.value, shared || t.end <= t.begin
                                  ? rewrite(t.value)
                                  : written.substr(t.begin, t.end - t.begin)});
  }
  return words;
}

// ---------------------------------------------------------------------------
// Writing words for each layer that reads them.

// Python's shlex.quote.
std::string shellQuote(const std::string& word) {
  // An empty word is not plain, so it becomes '' and still counts as an argument.
  bool plain = !word.empty();
  for (unsigned char c : word)
    plain = plain && (std::isalnum(c) ||
                      std::string("_@%+=:,./-").find(static_cast<char>(c)) !=
                          std::string::npos);
  if (plain) return word;
  std::string out = "'";
  // Inside single quotes nothing can be escaped, so a quote closes the string, is given in double
  // quotes and opens the string again: it's becomes 'it'"'"'s'.
  for (char c : word)
    out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return out + "'";
}

// One roslaunch args word: shell-quoted, with every "$(" split by an empty
// quote pair so that roslaunch's substitution pass, which runs before the
// split, does not take it for one (ROS 1 has no escape for it).
std::string ros1Word(const std::string& word) {
  const std::string q = shellQuote(word);
  // A word that needed no quotes holds neither '$' nor '(', so there is nothing to split.
  if (q == word) return q;
  std::string out;
  for (size_t k = 0; k < q.size(); ++k) {
    // a$(b is quoted as 'a$(b' and becomes 'a$''(b'. The first added quote closes the string and
    // the second opens it again, so the split joins the halves to a$(b, while the substitution
    // pass sees no "$(".
    if (q[k] == '(' && k > 0 && q[k - 1] == '$') out += "''";
    out += q[k];
  }
  return out;
}

// Text that ros2 launch's frontend reads back unchanged: it drops the
// backslash of every \c and reads $( as a substitution.
std::string frontendEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

// Quoted first and escaped second, because the reader goes the other way: the frontend removes the
// backslashes and resolves substitutions, and only then are the quotes read by the split.
std::string ros2Word(const std::string& word) {
  return frontendEscape(shellQuote(word));
}

// An XML attribute value for either quote; tabs and line breaks as
// character references, which attribute-value normalisation keeps. Other
// control characters have no XML 1.0 form: their references make parsers
// refuse the file.
std::string xmlEscape(const std::string& text) {
  // The reverse of attributeValue. The words of an existing publisher are cut from the decoded
  // value, so the whole value has to be encoded again before it goes back between its quotes.
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "&#" + std::to_string(c) + ";";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// A YAML double-quoted scalar.
std::string yamlQuoted(const std::string& text) {
  std::string out = "\"";
  // Bytes from 0x80 up are copied as they are: a \x escape names a code point in YAML, not a byte,
  // so escaping the bytes of a UTF-8 sequence one by one would change the text.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A Python str literal that holds `text` whatever it is: backslash, both
// quotes, line breaks and control characters escaped.
std::string pyLiteral(const std::string& text) {
  // Bytes from 0x80 up are copied for the same reason as in yamlQuoted: in a str literal \xHH is a
  // character, not a byte.
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\\' || c == '\'' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// `name` as a valid ROS node name ([A-Za-z][A-Za-z0-9_]*), every other
// character '_'. Escaping is not enough: roslaunch resolves $(...) in
// every attribute, name= included, and $(eval ...) runs Python.
std::string rosName(const std::string& name) {
  // "3cam" becomes "node_3cam", "" becomes "node_" and "a b" becomes "a_b". Bytes are replaced one
  // by one, so different names can give the same result.
  std::string out =
      name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))
          ? "node_"
          : "";
  for (unsigned char c : name) out += std::isalnum(c) || c == '_' ? c : '_';
  return out;
}

// yaw, pitch, roll (radians) of R = Rz(yaw) Ry(pitch) Rx(roll), pitch in
// [-pi/2, pi/2]; at pitch +-pi/2 the roll is folded into the yaw.
cv::Vec3d yawPitchRoll(const cv::Matx33d& r) {
  // The first column of R is cos(yaw) cos(pitch), sin(yaw) cos(pitch), -sin(pitch). The length of
  // its upper two entries is therefore cos(pitch) without its sign, which puts the pitch between
  // -pi/2 and pi/2.
  const double cosPitch = std::hypot(r(0, 0), r(1, 0));
  const double pitch = std::atan2(-r(2, 0), cosPitch);
  // With cos(pitch) at 0 both arguments of the usual yaw and roll formulas vanish. Taking the roll
  // as 0 leaves -sin(yaw) and cos(yaw) in r(0, 1) and r(1, 1), from which the yaw is read.
  if (cosPitch < 1e-12) return {std::atan2(-r(0, 1), r(1, 1)), pitch, 0};
  return {std::atan2(r(1, 0), r(0, 0)), pitch, std::atan2(r(2, 1), r(2, 2))};
}

// The new transform's words, in `form`.
std::vector<std::string> transformWords(TransformArgs form, bool namedEuler,
                                        const Rigid3d& pose) {
  // Gives the numbers only, with their flags in the named form; the callers add the frames. The
  // order within each form is the one that the argument readers above expect.
  const cv::Vec3d& t = pose.translation;
  const auto n = shortestDecimal;
  std::vector<std::string> words;
  if (form == TransformArgs::named) {
    words = {"--x", n(t[0]), "--y", n(t[1]), "--z", n(t[2])};
    if (namedEuler) {
      const cv::Vec3d e = yawPitchRoll(pose.rotation);
      // yawPitchRoll returns yaw, pitch, roll in this order, so the roll is e[2].
      words.insert(words.end(),
                   {"--roll", n(e[2]), "--pitch", n(e[1]), "--yaw", n(e[0])});
    } else {
      const cv::Vec4d q = quaternionFromRotation(pose.rotation);  // w x y z
      words.insert(words.end(), {"--qx", n(q[1]), "--qy", n(q[2]), "--qz",
                                 n(q[3]), "--qw", n(q[0])});
    }
    return words;
  }
  words = {n(t[0]), n(t[1]), n(t[2])};
  if (form == TransformArgs::yawPitchRoll) {
    const cv::Vec3d e = yawPitchRoll(pose.rotation);
    words.insert(words.end(), {n(e[0]), n(e[1]), n(e[2])});
  } else {
    const cv::Vec4d q = quaternionFromRotation(pose.rotation);
    // x y z w, while the vector holds w first.
    words.insert(words.end(), {n(q[1]), n(q[2]), n(q[3]), n(q[0])});
  }
  return words;
}

// ---------------------------------------------------------------------------
// The XML and YAML frontends' nodes, conditions and declarations.

// Whether the entities met so far run: an if/unless that is false skips
// everything inside; one that cannot be resolved leaves it unknown.
struct Scope {
  // A nested scope starts as a copy of the one around it, so `off` and `unknown` carry inwards.
  // `unknown` alone is no error: it matters only once a publisher is found there, or an argument
  // declared there is used.
  enum State { on, off, unknown } state = on;
  std::string why;       // when unknown
  bool include = false;  // inside an <include>: its <arg>s are not ours
  bool scoped = false;   // a ROS 2 group, whose declarations end with it
  // The length of the undo log when the scope began, to be given to Declarations::undoTo.
  size_t undo = 0;       // declarations to undo when it ends
};

// The arguments visible at the current point of the file, with a log of what each change replaced.
// A scoped group notes the log's length when it starts and rolls back to it when it ends.
struct Declarations {
  Vars vars;
  // The flag tells whether the name existed before the change; if not, undoing removes it instead
  // of restoring a value.
  std::vector<std::pair<std::string, std::pair<bool, Var>>> undo;

  void set(const std::string& name, const Var& var) {
    const auto found = vars.find(name);
    undo.push_back(
        {name,
         {found != vars.end(), found != vars.end() ? found->second : Var()}});
    vars[name] = var;
  }
  void undoTo(size_t mark) {
    // Goes from the newest change to the oldest, so a name set twice in the group ends with the
    // value from before the group. `last` is used before the loop's step removes it.
    for (; undo.size() > mark; undo.pop_back()) {
      const auto& last = undo.back();
      if (last.second.first)
        vars[last.first] = last.second.second;
      else
        vars.erase(last.first);
    }
  }
};

// A condition's value as ros2 launch and roslaunch take it: true or 1,
// false or 0, case and surrounding space ignored.
void applyCondition(const std::string& attribute, const std::string* value,
                    bool ros2, const Vars& vars, const std::string& where,
                    Scope& scope) {
  // An attribute that is not there changes nothing, and a scope that is off stays off. An unknown
  // scope goes on: a second condition that is plainly false still turns it off, whatever the first
  // one is.
  if (value == nullptr || scope.state == Scope::off) return;
  std::string v;
  try {
    v = resolved(*value, ros2, vars);
  } catch (const Refusal& r) {
    // Not an error yet. The reason is stored, and addNode reports it only if a publisher depends
    // on it.
    scope.state = Scope::unknown;
    scope.why =
        where + " has " + attribute + "=" + quoted(*value) + ": " + r.why;
    return;
  }
  const size_t first = v.find_first_not_of(" \t\r\n");
  const size_t last = v.find_last_not_of(" \t\r\n");
  v = first == std::string::npos ? "" : v.substr(first, last - first + 1);
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const bool yes = v == "true" || v == "1", no = v == "false" || v == "0";
  if (!yes && !no) {
    scope.state = Scope::unknown;
    scope.why = where + " has " + attribute + "=" + quoted(*value) +
                ", neither true nor false";
  } else if (yes != (attribute == "if")) {
    scope.state = Scope::off;
  }
}

// <arg name= default=|value=/> (ROS 1 and 2), <let name= value=/> (ROS 2).
void declare(const std::string* name, const std::string* given, bool ros2,
             const Scope& scope, Declarations& declarations) {
  // Without a name there is nothing to declare, and the entry is passed over.
  if (name == nullptr) return;
  Var var;
  // If it is not known whether the declaration runs, neither is the value, even when its text
  // could be resolved.
  if (scope.state == Scope::unknown) {
    var.why = scope.why;
  } else if (given == nullptr) {
    var.why = "argument " + quoted(*name) +
              " has no default, so it is given when launching";
  } else {
    try {
      // Resolved at the point of the declaration, so it sees only what was declared before it. A
      // later change to one of those arguments does not alter it.
      var.value = resolved(*given, ros2, declarations.vars);
      var.known = true;
    } catch (const Refusal& r) {
      var.why = r.why;
    }
  }
  // An argument without a known value is recorded too. It hides an earlier one of the same name,
  // and a later use is refused with this reason instead of being called undeclared.
  declarations.set(*name, var);
}

// What addNode needs from an XML tag or a YAML entity. `args` points into the caller's parsed
// document, which has to outlive the call, and is null when there is no such attribute, which
// differs from an empty one. argsBegin and argsEnd are offsets into the file's text.
struct NodeEntity {
  std::string pkg, program, name;
  const std::string* args = nullptr;  // the attribute's value
  size_t argsBegin = 0, argsEnd = 0;
  int line = 0;
};

// Appends `node`, in a scope that is not off, to `publishers` when it is a
// static_transform_publisher of tf2_ros (or ROS 1's tf).
void addNode(const NodeEntity& node, bool ros2, const Scope& scope,
             const Vars& vars, std::vector<StaticPublisher>& publishers) {
  // Other nodes leave before anything is resolved, so their arguments and conditions cannot make
  // the file unreadable.
  if (node.program != "static_transform_publisher") return;
  const bool tf = !ros2 && node.pkg == "tf";
  if (node.pkg != "tf2_ros" && !tf) return;
  StaticPublisher p;
  try {
    // The name only labels messages, so one that cannot be resolved is shown as written and does
    // not stop the reading.
    p.nodeName = resolved(node.name, ros2, vars);
  } catch (const Refusal&) {
    p.nodeName = node.name;
  }
  p.line = node.line;
  try {
    // Tested before `args`: readYaml leaves `args` null for a node whose scope is unknown, and the
    // message should give the real reason.
    if (scope.state == Scope::unknown)
      throw Refusal{"whether it runs is unknown: " + scope.why};
    if (node.args == nullptr) throw Refusal{"it has no args"};
    const std::vector<Piece> pieces = substitutions(*node.args, ros2, vars);
    std::vector<Token> tokens;
    if (!ros2) {
      // roslaunch resolves substitutions first, then splits the result.
      std::vector<Char> all;
      for (const Piece& piece : pieces)
        all.insert(all.end(), piece.chars.begin(), piece.chars.end());
      tokens = shlexSplit(all);
    } else {
      // ros2 launch's ExecuteProcess._parse_cmdline: each text piece is
      // split on its own; a substitution's value stays in the word it
      // touches, never split.
      std::vector<Token> arg;
      const auto append = [&]() {
        // Joins the open parts into one word whose span runs from the first to the last. With no
        // open part it adds an empty word with an empty span, which wordsOf then writes from its
        // value.
        Token joined;
        joined.begin = arg.empty() ? 0 : arg.front().begin;
        for (const Token& part : arg) {
          joined.value += part.value;
          joined.begin = std::min(joined.begin, part.begin);
          joined.end = std::max(joined.end, part.end);
        }
        tokens.push_back(joined);
        arg.clear();
      };
      // The ASCII characters that Python's str.isspace takes for white space. They are more than
      // the four at which shlexSplit separates words.
      const auto pySpace = [](char c) {
        return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
      };
      for (const Piece& piece : pieces) {
        if (piece.substitution) {
          // The value goes in as one part even if it holds spaces or quotes, and an empty value
          // still takes part in the word.
          Token t;
          for (const Char& c : piece.chars) t.value += c.c;
          t.begin = piece.begin;
          t.end = piece.end;
          arg.push_back(t);
          continue;
        }
        if (piece.chars.empty()) continue;
        const std::vector<Token> split = shlexSplit(piece.chars);
        // A piece of white space only, as between two substitutions: it ends the open word, so
        // "$(var a) $(var b)" gives two words.
        if (split.empty()) {
          append();
          continue;
        }
        // A leading space means that the first word of this piece does not belong to what came
        // before. Without one, as in "$(var ns)/cam", the first word joins the open parts.
        if (pySpace(piece.chars.front().c) && !arg.empty()) append();
        arg.push_back(split.front());
        if (split.size() > 1) {
          // The last word stays open for what follows; the middle ones
          // are whole.
          append();
          arg.push_back(split.back());
          // The first word went to `tokens` with the append just before, so the middle ones follow
          // it in order. The last is not yet there and is added when it ends.
          tokens.insert(tokens.end(), split.begin() + 1, split.end() - 1);
        }
        if (pySpace(piece.chars.back().c)) append();
      }
      if (!arg.empty()) append();
      // The empty attribute is one empty word, as in ros2 launch.
      if (node.args->empty()) tokens.push_back(Token());
    }
    const std::vector<Word> argv =
        wordsOf(tokens, *node.args, ros2 ? ros2Word : ros1Word);
    readArgs(argv,
             ros2 ? Program::ros2
             : tf ? Program::ros1Tf
                  : Program::ros1Tf2,
             p);
  } catch (const Refusal& r) {
    // The argument readers know nothing about the node, so its name and line are put in front of
    // their message here.
    throw Refusal{label(p.nodeName, node.line) + ": " + r.why};
  }
  // Offsets into the file, unlike the spans of the words above, which count from the start of the
  // decoded attribute.
  p.argsBegin = node.argsBegin;
  p.argsEnd = node.argsEnd;
  publishers.push_back(p);
}

// ---------------------------------------------------------------------------
// XML.

struct XmlAttribute {
  // `value` is what the launch system sees; begin and end say where to replace it. The two can
  // differ in length, since &quot; is six bytes for one character.
  std::string name, value;    // value decoded as XML parsers decode it
  size_t begin = 0, end = 0;  // the written value, between its quotes
};

struct XmlTag {
  bool end = false;    // </name>
  bool empty = false;  // <name ... />
  std::string name;
  std::vector<XmlAttribute> attributes;
  size_t at = 0;  // offset of its '<'

  // Null when the attribute is absent, so that callers can tell this from an empty one. The
  // pointer leads into this tag and holds as long as the tag is neither moved nor changed.
  const std::string* attribute(const std::string& key) const {
    for (const XmlAttribute& a : attributes)
      if (a.name == key) return &a.value;
    return nullptr;
  }
  const XmlAttribute* find(const std::string& key) const {
    for (const XmlAttribute& a : attributes)
      if (a.name == key) return &a;
    return nullptr;
  }
};

// Splits the code point into groups of six bits. U+20AC gives E2 (the top bits, 2), 82 (the middle
// six, 2) and AC (the low six, 2C). It does not check its input: both callers pass no surrogates
// and nothing above 0x10FFFF.
void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// XML 1.0's Char production.
bool xmlChar(unsigned long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// An attribute value as an XML parser gives it: the five predefined and
// numeric character references decoded, and each tab, line break or CR LF
// written as such normalised to one space.
std::string attributeValue(const std::string& text, size_t begin, size_t end,
                           const Lines& lines) {
  std::string out;
  // `k` is an offset into the whole file, so the messages can name the line of the character
  // itself, even in a value over several lines.
  for (size_t k = begin; k < end; ++k) {
    const char c = text[k];
    if (c == '<')
      throw Refusal{lines.where(k) + ": '<' inside an attribute value"};
    if (c == '\r' || c == '\n' || c == '\t') {
      // The second half of a CR LF is skipped, so the pair gives one space and not two.
      if (c == '\r' && k + 1 < end && text[k + 1] == '\n') ++k;
      out += ' ';
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    size_t semi = k + 1;
    while (semi < end && semi < k + 12 && text[semi] != ';') ++semi;
    if (semi >= end || text[semi] != ';')
      throw Refusal{lines.where(k) + ": a bare '&' in an attribute value"};
    const std::string name = text.substr(k + 1, semi - k - 1);
    static const std::pair<const char*, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    bool done = false;
    for (const auto& entity : kNamed) {
      if (name == entity.first) {
        out += entity.second;
        done = true;
      }
    }
    // &#65; and &#x41; both give A: 4 * 16 + 1 is 65. The digits are checked one by one, and
    // `valid` stays false after the first wrong one.
    if (!done && name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string digits = name.substr(hex ? 2 : 1);
      unsigned long cp = 0;
      bool valid = !digits.empty();
      for (char d : digits) {
        const int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(d))
                          ? std::tolower(d) - 'a' + 10
                          : -1;
        valid = valid && v >= 0;
        if (valid) cp = cp * (hex ? 16 : 10) + v;
      }
      if (!valid || !xmlChar(cp))
        throw Refusal{lines.where(k) + ": the character reference &" + name +
                      "; is no XML character"};
      appendUtf8(out, cp);
      done = true;
    }
    if (!done)
      throw Refusal{lines.where(k) + ": the entity &" + shown(name) +
                    "; is not defined"};
    // On to the ';', which the loop's own step then passes.
    k = semi;
  }
  return out;
}

bool xmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The tags of an XML document, in order, with comments, CDATA sections,
// processing instructions and the DOCTYPE skipped. `root` is set to the
// root element's name as soon as it is read; reading stops there when it
// is not `wanted`. Throws Refusal for a document that is not well formed.
void xmlTags(const std::string& text, const Lines& lines,
             const std::string& wanted, std::vector<XmlTag>& tags,
             std::string& root) {
  const size_t n = text.size();
  size_t k = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // The elements still open, each with the offset of its '<', so that one never closed can be
  // reported where it starts.
  std::vector<std::pair<std::string, size_t>> open;
  bool closed = false;
  // Always throws. The checks below rely on it: the code after them uses offsets that would be
  // npos if it returned.
  const auto fail = [&](size_t at, const std::string& why) {
    throw Refusal{lines.where(at) + ": " + why};
  };
  while (k < n) {
    const size_t lt = text.find('<', k);
    const size_t textEnd = lt == std::string::npos ? n : lt;
    if (open.empty()) {
      for (size_t c = k; c < textEnd; ++c)
        if (!xmlSpace(text[c])) fail(c, "text outside the root element");
    }
    if (lt == std::string::npos) break;
    // Comments and CDATA sections start with "<!" as well, so they are tested before the general
    // declaration further down.
    if (text.compare(lt, 4, "<!--") == 0) {
      const size_t end = text.find("-->", lt + 4);
      if (end == std::string::npos) fail(lt, "a comment is never closed");
      k = end + 3;
      continue;
    }
    if (text.compare(lt, 9, "<![CDATA[") == 0) {
      const size_t end = text.find("]]>", lt + 9);
      if (open.empty()) fail(lt, "a CDATA section outside the root element");
      if (end == std::string::npos) fail(lt, "a CDATA section is never closed");
      k = end + 3;
      continue;
    }
    if (text.compare(lt, 2, "<?") == 0) {
      const size_t end = text.find("?>", lt + 2);
      if (end == std::string::npos)
        fail(lt, "a processing instruction is never closed");
      k = end + 2;
      continue;
    }
    if (text.compare(lt, 2, "<!") == 0) {
      if (!root.empty()) fail(lt, "a declaration inside the document");
      const size_t end = text.find('>', lt);
      if (end == std::string::npos) fail(lt, "a declaration is never closed");
      // find gives npos, the largest value, when there is no '[', so a DOCTYPE without an internal
      // part passes. One with a '[' could define entities that attributeValue does not know.
      if (text.find('[', lt) < end)
        fail(lt, "a DOCTYPE declares entities, which are not read here");
      k = end + 1;
      continue;
    }
    XmlTag tag;
    tag.at = lt;
    size_t c = lt + 1;
    tag.end = c < n && text[c] == '/';
    if (tag.end) ++c;
    const size_t nameBegin = c;
    while (c < n && !xmlSpace(text[c]) && text[c] != '/' && text[c] != '>' &&
           text[c] != '=' && text[c] != '<')
      ++c;
    tag.name = text.substr(nameBegin, c - nameBegin);
    if (tag.name.empty()) fail(lt, "a '<' that opens no tag");
    if (tag.end) {
      while (c < n && xmlSpace(text[c])) ++c;
      if (c >= n || text[c] != '>') fail(lt, "an end tag is never closed");
      // Tags have to close in the reverse of the order in which they opened. This gives a later
      // walk over `tags` one end tag for each start tag that is not empty, and readXml counts on
      // that for its scopes.
      if (open.empty() || open.back().first != tag.name)
        fail(lt, "</" + shown(tag.name) + "> closes no open <" +
                     shown(tag.name) + ">");
      open.pop_back();
      closed = open.empty();
      tags.push_back(tag);
      k = c + 1;
      continue;
    }
    if (closed) fail(lt, "a second root element");
    while (true) {
      while (c < n && xmlSpace(text[c])) ++c;
      if (c >= n) fail(lt, "a tag is never closed");
      if (text[c] == '>') {
        ++c;
        break;
      }
      if (text[c] == '/') {
        if (c + 1 >= n || text[c + 1] != '>') fail(c, "a stray '/' in a tag");
        tag.empty = true;
        c += 2;
        break;
      }
      XmlAttribute a;
      const size_t attrBegin = c;
      while (c < n && !xmlSpace(text[c]) && text[c] != '=' && text[c] != '>' &&
             text[c] != '/' && text[c] != '<')
        ++c;
      a.name = text.substr(attrBegin, c - attrBegin);
      while (c < n && xmlSpace(text[c])) ++c;
      if (a.name.empty() || c >= n || text[c] != '=')
        fail(attrBegin,
             "an attribute without a value in <" + shown(tag.name) + ">");
      ++c;
      while (c < n && xmlSpace(text[c])) ++c;
      if (c >= n || (text[c] != '"' && text[c] != '\''))
        fail(attrBegin, "attribute " + shown(a.name) + " is not quoted");
      // Only the quote that opened the value closes it, so the other kind may appear inside.
      const size_t close = text.find(text[c], c + 1);
      if (close == std::string::npos)
        fail(c, "attribute " + shown(a.name) + "'s value is never closed");
      a.begin = c + 1;
      a.end = close;
      a.value = attributeValue(text, a.begin, a.end, lines);
      if (tag.find(a.name) != nullptr)
        fail(attrBegin, "attribute " + shown(a.name) + " is given twice");
      tag.attributes.push_back(a);
      c = close + 1;
    }
    if (root.empty()) {
      root = tag.name;
      // The document belongs to some other program, so the rest of it is neither read nor checked,
      // and `tags` stays empty.
      if (root != wanted) return;
    }
    if (!tag.empty) {
      open.push_back({tag.name, lt});
    } else {
      // An empty element at the top level is the whole document; further elements after it are
      // refused.
      closed = open.empty();
    }
    tags.push_back(tag);
    k = c;
  }
  if (root.empty()) throw Refusal{"it holds no XML element"};
  if (!open.empty())
    fail(open.back().second,
         "<" + shown(open.back().first) + "> is never closed");
}

// Returns false when the file does not look like a launch file, and throws when it does but cannot
// be read. The name counts as a claim: a file called x.launch is an error if it is broken, while
// some other XML file is merely not ours.
bool readXml(const std::string& text, const std::string& path,
             LaunchFile& file) {
  const bool claimed =
      endsWith(path, ".launch") || endsWith(path, ".launch.xml");
  const Lines lines(text);
  std::vector<XmlTag> tags;
  std::string root;
  try {
    xmlTags(text, lines, "launch", tags, root);
  } catch (const Refusal&) {
    // `root` is set as soon as the first tag is read, so a file that breaks further down is still
    // known as a launch file by it.
    if (root != "launch" && !claimed) return false;
    throw;
  }
  if (root != "launch") {
    if (!claimed) return false;
    throw Refusal{"its root element is <" + shown(root) + ">, not <launch>"};
  }
  // ROS 1 nodes name their program type=, ROS 2 nodes exec=.
  bool ros2 = endsWith(path, ".launch.xml"), decided = false;
  // A pass of its own, before anything is resolved: the version decides whether $(arg ...) or
  // $(var ...) is understood, and arguments usually come before the first node. Without a telling
  // node the file's name decides.
  for (const XmlTag& tag : tags) {
    if (tag.end || tag.name != "node") continue;
    const bool exec = tag.attribute("exec") != nullptr;
    if (!exec && tag.attribute("type") == nullptr) continue;
    if (decided && exec != ros2)
      throw Refusal{lines.where(tag.at) +
                    ": it mixes ROS 1 <node type=> and ROS 2 <node exec=>"};
    ros2 = exec;
    decided = true;
  }
  file.kind = ros2 ? LaunchKind::ros2Xml : LaunchKind::ros1Xml;
  Declarations declarations;
  // The scope at the bottom stands for the file itself. Each start tag that is not empty pushes
  // one and each end tag pops one, so this one is left at the end.
  std::vector<Scope> scopes(1);
  for (const XmlTag& tag : tags) {
    if (tag.end) {
      if (scopes.back().scoped) declarations.undoTo(scopes.back().undo);
      scopes.pop_back();
      continue;
    }
    // A copy, changed by this tag's own conditions. It is pushed only if the tag has content, so
    // an empty element does not affect its neighbours.
    Scope scope = scopes.back();
    scope.include = scope.include || tag.name == "include";
    const std::string* scopedAttr = tag.attribute("scoped");
    // A ROS 2 group keeps its declarations to itself unless it says scoped="false"; a ROS 1 file
    // has no such groups here.
    scope.scoped =
        ros2 && tag.name == "group" && !(scopedAttr && *scopedAttr == "false");
    scope.undo = declarations.undo.size();
    const std::string where =
        "its <" + shown(tag.name) + "> at " + lines.where(tag.at);
    applyCondition("if", tag.attribute("if"), ros2, declarations.vars, where,
                   scope);
    applyCondition("unless", tag.attribute("unless"), ros2, declarations.vars,
                   where, scope);
    // The arguments inside an <include> are meant for the included file and would otherwise
    // overwrite this file's own. Its scope is still pushed below, so that its end tag finds one.
    if (!scope.include && scope.state != Scope::off) {
      if (tag.name == "arg") {
        const std::string* value = tag.attribute("value");
        declare(tag.attribute("name"),
                value != nullptr ? value : tag.attribute("default"), ros2,
                scope, declarations);
      } else if (ros2 && tag.name == "let") {
        declare(tag.attribute("name"), tag.attribute("value"), ros2, scope,
                declarations);
      } else if (tag.name == "node") {
        NodeEntity node;
        const auto value = [&](const char* key) {
          const std::string* v = tag.attribute(key);
          return v != nullptr ? *v : std::string();
        };
        node.pkg = value("pkg");
        node.program = value(ros2 ? "exec" : "type");
        node.name = value("name");
        node.line = lines.at(tag.at);
        if (const XmlAttribute* args = tag.find("args")) {
          // Points into `tags`, which is not changed any more during this loop.
          node.args = &args->value;
          node.argsBegin = args->begin;
          node.argsEnd = args->end;
        }
        addNode(node, ros2, scope, declarations.vars, file.publishers);
      }
    }
    if (!tag.empty) scopes.push_back(scope);
  }
  return true;
}

// ---------------------------------------------------------------------------
// YAML (ros2 launch's launch_yaml frontend).

constexpr long kMaxYamlEntities = 1000000;

// An empty string stands for a node that is absent or is a list or map.
std::string scalar(const YAML::Node& node) {
  return node && node.IsScalar() ? node.Scalar() : std::string();
}

// The written span of `value`, a scalar whose mapping key is `key`: from
// its mark to the end of the quoted, plain or block scalar, checked by
// reading the span back.
bool yamlScalarSpan(const std::string& text, const YAML::Node& key,
                    const YAML::Node& value, size_t& begin, size_t& end) {
  const size_t n = text.size();
  // The cast is harmless for a negative position, since the next line tests the original value
  // before `begin` is used.
  begin = static_cast<size_t>(value.Mark().pos);
  if (value.Mark().pos < 0 || begin >= n) return false;
  const std::string& v = value.Scalar();
  const char first = text[begin];
  bool block = false;
  if (first == '"' || first == '\'') {
    // Looks for the closing quote: in double quotes a backslash takes the next character with it,
    // in single quotes a doubled quote is one character of the text. The span includes both
    // quotes.
    size_t k = begin + 1;
    while (k < n) {
      if (first == '"' && text[k] == '\\') {
        k += 2;
      } else if (first == '\'' && text[k] == '\'' && k + 1 < n &&
                 text[k + 1] == '\'') {
        k += 2;
      } else if (text[k] == first) {
        break;
      } else {
        ++k;
      }
    }
    if (k >= n) return false;
    end = k + 1;
  } else if (text.compare(begin, v.size(), v) == 0 && !v.empty() &&
             first != '|' && first != '>') {
    // A plain scalar on one line stands in the file exactly as its value reads, so the value's
    // length gives the end.
    end = begin + v.size();
  } else {
    // A block scalar or a plain one over several lines: its lines are
    // those indented deeper than its key.
    block = first == '|' || first == '>';
    const size_t indent = static_cast<size_t>(std::max(key.Mark().column, 0));
    end = text.find('\n', begin);
    if (end == std::string::npos) end = n;
    for (size_t line = end + 1; line < n;) {
      size_t next = text.find('\n', line);
      if (next == std::string::npos) next = n;
      size_t c = line;
      while (c < next && text[c] == ' ') ++c;
      // Blank lines do not end the scalar, but they move its end only when a deeper line follows,
      // so trailing ones stay outside the span.
      const bool blank = c == next || text[c] == '\r';
      // Ends at the first line that is not deeper than the key. A '#' line ends a plain scalar as
      // well, but in a block scalar it is part of the text.
      if (!blank && (c - line <= indent || (!block && text[c] == '#'))) break;
      if (!blank) end = next;
      line = next + 1;
    }
    while (end > begin && (text[end - 1] == '\r' || text[end - 1] == ' '))
      --end;
  }
  try {
    // The last word on the span: the cut-out text has to parse to the same value. If it does not,
    // the caller refuses the file instead of replacing the wrong bytes. A block scalar gets its
    // line break back, since the value normally ends with one.
    const YAML::Node back =
        YAML::Load(text.substr(begin, end - begin) + (block ? "\n" : ""));
    return back.IsScalar() && back.Scalar() == v;
  } catch (const YAML::Exception&) {
    return false;
  }
}

bool readYaml(const std::string& text, const std::string& path,
              LaunchFile& file) {
  const bool claimed =
      endsWith(path, ".launch.yaml") || endsWith(path, ".launch.yml");
  // Measured on the plain text before yaml-cpp builds its tree, so that a file of nothing but
  // brackets is turned away first.
  if (nestingDepth(text) > kMaxNestingDepth) {
    if (!claimed) return false;
    throw Refusal{"it nests deeper than " + std::to_string(kMaxNestingDepth) +
                  " levels"};
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    if (!claimed) return false;
    throw Refusal{std::string("it is not YAML: ") + e.what()};
  }
  // Const, so that looking up a key uses yaml-cpp's reading form of [], which does not add
  // anything to the map.
  const YAML::Node top = root;
  const YAML::Node launch = top.IsMap() ? top["launch"] : YAML::Node();
  if (!launch || !launch.IsSequence()) {
    if (!claimed) return false;
    throw Refusal{"it has no launch: list"};
  }
  file.kind = LaunchKind::ros2Yaml;
  // yaml-cpp counts lines from 0 and the messages from 1.
  const auto lineOf = [](const YAML::Node& node) {
    return "line " + std::to_string(node.Mark().line + 1);
  };
  // Each attribute's key and value. A repeated key is refused: PyYAML
  // keeps its last value, yaml-cpp its first.
  using Attributes = std::map<std::string, std::pair<YAML::Node, YAML::Node>>;
  const auto attributes = [&](const YAML::Node& body, const YAML::Node& at) {
    Attributes out;
    // A group may have a plain list as its body; it then has no attributes, and its children are
    // read further down.
    if (!body.IsMap()) return out;
    for (const auto& entry : body) {
      const std::string name = scalar(entry.first);
      if (out.count(name))
        throw Refusal{lineOf(entry.first) + ": key " + quoted(name) +
                      " is given twice in the entity at " + lineOf(at)};
      out[name] = {entry.first, entry.second};
    }
    return out;
  };
  // One list being walked, with the place reached in it. The frames take the place of recursion,
  // so nested groups use heap memory and not the call stack.
  struct Frame {
    YAML::Node list;
    YAML::const_iterator next;
    Scope scope;
  };
  Declarations declarations;
  std::vector<Frame> stack;
  stack.push_back({launch, launch.begin(), Scope()});
  long visited = 0;
  while (!stack.empty()) {
    if (stack.back().next == stack.back().list.end()) {
      if (stack.back().scope.scoped)
        declarations.undoTo(stack.back().scope.undo);
      stack.pop_back();
      continue;
    }
    const YAML::Node entry = *stack.back().next;
    // Moved on before the entry is handled: a group pushes a new frame, which may move the others
    // in memory, and this list should continue behind the group afterwards.
    ++stack.back().next;
    // Counts visits, not nodes. Through anchors and aliases a short file can name the same list
    // many times over, with the number doubling at each level, so its length says little about the
    // walk.
    if (++visited > kMaxYamlEntities)
      throw Refusal{"it holds more than " + std::to_string(kMaxYamlEntities) +
                    " entities"};
    if (!entry.IsMap() || entry.size() != 1)
      throw Refusal{lineOf(entry) +
                    ": an entity is not a map of one key, its type"};
    const auto item = entry.begin();
    const std::string type = scalar(item->first);
    const YAML::Node body = item->second;
    const Attributes attr = attributes(body, item->first);
    // Null for a key that is absent or whose value is not text. The pointer leads into `attr`,
    // which lives until the end of this turn of the loop.
    const auto value = [&](const std::string& key) -> const std::string* {
      const auto found = attr.find(key);
      return found != attr.end() && found->second.second.IsScalar()
                 ? &found->second.second.Scalar()
                 : nullptr;
    };
    Scope scope = stack.back().scope;
    scope.include = scope.include || type == "include";
    scope.undo = declarations.undo.size();
    const std::string where =
        "its " + shown(type) + " at " + lineOf(item->first);
    applyCondition("if", value("if"), true, declarations.vars, where, scope);
    applyCondition("unless", value("unless"), true, declarations.vars, where,
                   scope);
    // The children of an include or of a disabled entity are never pushed, so nothing inside them
    // is read or declared.
    if (scope.include || scope.state == Scope::off) continue;
    if (type == "group") {
      // The children are either under a children: key or the group's own body when that is a list.
      const YAML::Node children = body.IsMap()        ? body["children"]
                                  : body.IsSequence() ? body
                                                      : YAML::Node();
      if (!children || !children.IsSequence())
        throw Refusal{lineOf(item->first) + ": a group without children"};
      const std::string* scoped = value("scoped");
      scope.scoped = !(scoped && *scoped == "false");
      // The frame carries the group's scope, and when its list ends the declarations made since
      // `undo` are taken back.
      stack.push_back({children, children.begin(), scope});
    } else if (type == "arg") {
      declare(value("name"), value("default"), true, scope, declarations);
    } else if (type == "let") {
      declare(value("name"), value("value"), true, scope, declarations);
    } else if (type == "node") {
      NodeEntity node;
      const auto string = [&](const char* key) {
        const std::string* v = value(key);
        return v != nullptr ? *v : std::string();
      };
      node.pkg = string("pkg");
      node.program = string("exec");
      node.name = string("name");
      node.line = item->first.Mark().line + 1;
      const auto args = attr.find("args");
      // The text is located only for a publisher that is sure to run. For other nodes the form of
      // args does not matter, and for an unknown scope addNode refuses before it looks at them.
      if (args != attr.end() && node.pkg == "tf2_ros" &&
          node.program == "static_transform_publisher" &&
          scope.state == Scope::on) {
        const YAML::Node& key = args->second.first;
        const YAML::Node& given = args->second.second;
        if (!given.IsScalar())
          throw Refusal{label(node.name, node.line) + ": its args is not text"};
        node.args = &given.Scalar();
        if (!yamlScalarSpan(text, key, given, node.argsBegin, node.argsEnd))
          throw Refusal{label(node.name, node.line) +
                        ": the text of its args cannot be located"};
      }
      addNode(node, true, scope, declarations.vars, file.publishers);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Python (launch.py): a tokenizer of Python's lexical grammar, enough to
// skip comments and every kind of string literal, then Node(...) calls.

struct PyToken {
  // Offsets into the source, so that an expression can be quoted or copied as written. `value` is
  // set for brackets, operators and readable strings; names are compared through the source, and
  // numbers, of kind `other`, are only passed over.
  enum Kind { name, string, op, open, close, other } kind = other;
  size_t begin = 0, end = 0;
  std::string value;  // a str literal's value, an operator
  // False for bytes, for an f-string with a field and for an escape that is not decoded. Such a
  // token still marks where the string lies, but pyLiteralValue refuses it.
  bool known = true;  // a str literal whose value is its text alone
};

// Every byte of a non-ASCII character counts as part of a name, which keeps a UTF-8 identifier in
// one token without decoding it.
bool identStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool identChar(unsigned char c) { return identStart(c) || std::isdigit(c); }

// String prefixes (any case): r u b f t, and rb br fr rf tr rt.
bool stringPrefix(const std::string& word, bool& raw, bool& bytes,
                  bool& formatted) {
  // The whole word has to be a prefix, whatever its case: "Rb" is one and sets raw and bytes,
  // "bar" is none. On false the three flags are left as they were.
  std::string w = word;
  std::transform(w.begin(), w.end(), w.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const char* const kPrefixes[] = {"r",  "u",  "b",  "f",  "t", "rb",
                                          "br", "fr", "rf", "tr", "rt"};
  if (std::find(std::begin(kPrefixes), std::end(kPrefixes), w) ==
      std::end(kPrefixes))
    return false;
  raw = w.find('r') != std::string::npos;
  bytes = w.find('b') != std::string::npos;
  formatted =
      w.find('f') != std::string::npos || w.find('t') != std::string::npos;
  return true;
}

// The length of what a backslash at `k` escapes: one character, or a
// CR LF line break.
size_t escaped(const std::string& t, size_t k) {
  return t.compare(k + 1, 2, "\r\n") == 0 ? 2 : 1;
}

// An empty string such as '' followed by something else has only two quotes in a row and is not
// taken for a triple one.
bool tripleAt(const std::string& t, size_t k, char quote) {
  return k + 2 < t.size() && t[k] == quote && t[k + 1] == quote &&
         t[k + 2] == quote;
}

// Just past the end of the (not formatted) string literal whose opening
// quote is at `q`; npos when it is never closed. A backslash keeps the
// next character from closing it, raw or not.
size_t stringEnd(const std::string& t, size_t q) {
  const char quote = t[q];
  const bool triple = tripleAt(t, q, quote);
  // Starts behind the opening quotes. In 'a\'b' the backslash step passes the inner quote, so the
  // last one closes. A line break ends the search for a string in single quotes, since such a
  // string cannot go over the line, while a triple one can.
  for (size_t k = q + (triple ? 3 : 1); k < t.size(); ++k) {
    const char c = t[k];
    if (c == '\\') {
      k += escaped(t, k);
    } else if (c == quote && (!triple || tripleAt(t, k, quote))) {
      return k + (triple ? 3 : 1);
    } else if (!triple && (c == '\n' || c == '\r')) {
      return std::string::npos;
    }
  }
  return std::string::npos;
}

// Just past the end of the f-string (or t-string) whose opening quote is
// at `q`, as Python 3.12 reads it (PEP 701: a replacement field may hold
// any expression, strings in the same quotes included); `fields` tells
// whether it has any. Kept on an explicit stack: no recursion.
size_t formattedEnd(const std::string& t, size_t q, bool& fields) {
  struct Context {
    char kind;  // 's' literal text, 'e' expression, 'p' after the field's ':'
    char quote;
    bool triple;
    int depth;  // brackets open in an expression
  };
  // The innermost context is last. f"{x:{w}}" pushes 's' for the string and 'e' for the field,
  // which turns into 'p' at the colon; the inner field pushes another 'e'. The two closing braces
  // pop the inner and the outer field, and the quote pops the string, which leaves the stack
  // empty.
  std::vector<Context> stack;
  const size_t n = t.size();
  const auto openString = [&](size_t at) {
    const bool triple = tripleAt(t, at, t[at]);
    stack.push_back({'s', t[at], triple, 0});
    return at + (triple ? 3 : 1);
  };
  fields = false;
  size_t k = openString(q);
  while (k < n) {
    // A reference into the vector, so it is not used after a push, which may move the elements.
    Context& c = stack.back();
    const char ch = t[k];
    if (c.kind != 'e') {
      // In a format spec the text still belongs to the string around the field, so that string's
      // quotes decide what would end it.
      const Context* string = &c;
      for (size_t s = stack.size(); s-- > 0;)
        if (stack[s].kind == 's') {
          string = &stack[s];
          break;
        }
      if (ch == '\\') {
        k += 1 + escaped(t, k);
      } else if (ch == string->quote &&
                 (!string->triple || tripleAt(t, k, ch))) {
        // The string's quote turns up in a format spec, so the field is still open and the string
        // cannot be closed properly.
        if (c.kind != 's') return std::string::npos;
        k += c.triple ? 3 : 1;
        stack.pop_back();
        if (stack.empty()) return k;
      } else if (!string->triple && (ch == '\n' || ch == '\r')) {
        return std::string::npos;
      } else if (ch == '{') {
        // Doubled braces are a literal one in the string's own text. In a format spec a brace
        // opens a nested field instead.
        if (c.kind == 's' && k + 1 < n && t[k + 1] == '{') {
          k += 2;
        } else {
          fields = true;
          stack.push_back({'e', 0, false, 0});
          ++k;
        }
      } else if (ch == '}') {
        if (c.kind == 'p') {
          stack.pop_back();
          ++k;
        } else {
          k += k + 1 < n && t[k + 1] == '}' ? 2 : 1;
        }
      } else {
        ++k;
      }
      continue;
    }
    // Names are taken whole so that the end of one, like the f in buf, is not mistaken for a
    // string prefix. A quote with a prefix or none starts a nested string: formatted ones go on
    // the stack, others are skipped in one go.
    if (identStart(static_cast<unsigned char>(ch)) || ch == '\'' || ch == '"') {
      size_t j = k;
      while (j < n && identChar(static_cast<unsigned char>(t[j]))) ++j;
      bool raw = false, bytes = false, formatted = false;
      const bool quoteNext = j < n && (t[j] == '\'' || t[j] == '"');
      if (quoteNext &&
          (j == k || stringPrefix(t.substr(k, j - k), raw, bytes, formatted))) {
        if (formatted) {
          k = openString(j);
        } else {
          k = stringEnd(t, j);
          if (k == std::string::npos) return k;
        }
      } else {
        k = j;
      }
      continue;
    }
    if (ch == '(' || ch == '[' || ch == '{') {
      ++c.depth;
    } else if (ch == ')' || ch == ']') {
      --c.depth;
    } else if (ch == '}') {
      // A brace closes the field only when no bracket of the expression is open; otherwise it ends
      // a dict or set inside it.
      if (c.depth == 0) {
        stack.pop_back();
      } else {
        --c.depth;
      }
    } else if (ch == ':' && c.depth == 0) {
      // A colon outside brackets starts the format spec. In a slice such as x[1:2] the depth is 1,
      // so that colon is part of the expression.
      c.kind = 'p';
    } else if (ch == '!' && k + 1 < n && t[k + 1] == '=') {
      ++k;
    } else if (ch == '#') {
      while (k < n && t[k] != '\n') ++k;
      // The comment ends at the line break; quotes and braces inside it do not count.
      continue;
    }
    ++k;
  }
  return std::string::npos;
}

// The value of a str literal's body; `known` false for what it cannot
// tell (\N{name}, an invalid escape).
std::string pyValue(const std::string& body, bool raw, bool formatted,
                    bool& known) {
  std::string out;
  const size_t n = body.size();
  // Reads exactly `count` hex digits and fails when the body ends before them or holds something
  // else.
  const auto hexValue = [&](size_t at, size_t count, unsigned long& cp) {
    if (at + count > n) return false;
    cp = 0;
    for (size_t k = at; k < at + count; ++k) {
      const unsigned char d = body[k];
      if (!std::isxdigit(d)) return false;
      cp = cp * 16 + (std::isdigit(d) ? d - '0' : std::tolower(d) - 'a' + 10);
    }
    return true;
  };
  for (size_t k = 0; k < n; ++k) {
    char c = body[k];
    if (c == '\r') {  // universal newlines
      if (k + 1 < n && body[k + 1] == '\n') ++k;
      out += '\n';
      continue;
    }
    if (formatted && (c == '{' || c == '}')) {
      ++k;  // {{ and }}: a field would have made the value unknown
      out += c;
      continue;
    }
    if (c != '\\' || k + 1 >= n) {
      out += c;
      continue;
    }
    const char e = body[k + 1];
    // In a raw string the backslash stays and so does the next character; taking both at once
    // keeps the second of two backslashes from being read as a new escape.
    if (raw) {
      out += c;
      out += e;
      ++k;
      continue;
    }
    ++k;
    unsigned long cp = 0;
    switch (e) {
      // A backslash at the end of a line joins it with the next one and leaves nothing in the
      // value.
      case '\n':
        break;
      case '\r':
        if (k + 1 < n && body[k + 1] == '\n') ++k;
        break;
      case '\\':
        out += '\\';
        break;
      case '\'':
        out += '\'';
        break;
      case '"':
        out += '"';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x':
      case 'u':
      case 'U': {
        const size_t count = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (!hexValue(k + 1, count, cp) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
          known = false;
        } else {
          appendUtf8(out, cp);
        }
        k += count;
        break;
      }
      case 'N':
        known = false;
        break;
      default:
        // One to three octal digits: \101 is 1 * 64 + 0 * 8 + 1 = 65, the letter A. `j` stops
        // behind the last digit, and the loop's step makes up for the 1 taken off.
        if (e >= '0' && e <= '7') {
          size_t j = k;
          for (; j < n && j < k + 3 && body[j] >= '0' && body[j] <= '7'; ++j)
            cp = cp * 8 + (body[j] - '0');
          appendUtf8(out, cp);
          k = j - 1;
        } else {
          // Python keeps both characters of an escape that it does not know, so '\d' has two.
          out += '\\';
          out += e;
        }
    }
  }
  return out;
}

std::vector<PyToken> pyTokens(const std::string& t, const Lines& lines) {
  std::vector<PyToken> tokens;
  const size_t n = t.size();
  size_t k = t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (k < n) {
    const unsigned char c = t[k];
    // Line breaks give no token, so a call written over several lines looks the same as one on a
    // single line.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++k;
      continue;
    }
    if (c == '#') {
      k = t.find('\n', k);
      if (k == std::string::npos) k = n;
      continue;
    }
    if (c == '\\' && k + 1 < n && (t[k + 1] == '\n' || t[k + 1] == '\r')) {
      k += 2;
      continue;
    }
    PyToken token;
    token.begin = k;
    size_t quote = std::string::npos;
    bool raw = false, bytes = false, formatted = false;
    if (identStart(c)) {
      size_t j = k;
      while (j < n && identChar(static_cast<unsigned char>(t[j]))) ++j;
      // A word is a prefix only if the quote follows at once; other words become names, and the
      // string after them starts a token of its own.
      if (j < n && (t[j] == '\'' || t[j] == '"') &&
          stringPrefix(t.substr(k, j - k), raw, bytes, formatted)) {
        quote = j;
      } else {
        token.kind = PyToken::name;
        token.end = j;
        tokens.push_back(token);
        k = j;
        continue;
      }
    } else if (c == '\'' || c == '"') {
      quote = k;
    }
    if (quote != std::string::npos) {
      bool fields = false;
      const size_t end =
          formatted ? formattedEnd(t, quote, fields) : stringEnd(t, quote);
      if (end == std::string::npos)
        throw Refusal{lines.where(k) + ": a string is never closed"};
      // The body lies between the quotes, one or three on each side. For '''ab''' at offset 0 the
      // end is 8 and `open` is 3, so the body starts at 3 and has 8 - 3 - 0 - 3 = 2 characters.
      const size_t open = tripleAt(t, quote, t[quote]) ? 3 : 1;
      token.kind = PyToken::string;
      token.end = end;
      token.known = !bytes && !fields;
      if (token.known)
        token.value = pyValue(t.substr(quote + open, end - open - quote - open),
                              raw, formatted, token.known);
      tokens.push_back(token);
      k = end;
      continue;
    }
    if (std::isdigit(c) ||
        (c == '.' && k + 1 < n &&
         std::isdigit(static_cast<unsigned char>(t[k + 1])))) {
      // Rough on purpose: 1e-5 comes out as 1e, - and 5. Nothing here reads the value of a number,
      // which only has to stay apart from names and strings.
      size_t j = k;
      while (j < n &&
             (identChar(static_cast<unsigned char>(t[j])) || t[j] == '.'))
        ++j;
      token.end = j;
      tokens.push_back(token);
      k = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}') {
      token.kind =
          c == '(' || c == '[' || c == '{' ? PyToken::open : PyToken::close;
      token.value = std::string(1, static_cast<char>(c));
      token.end = k + 1;
      tokens.push_back(token);
      ++k;
      continue;
    }
    token.kind = PyToken::op;
    // An operator and a following '=' make one token, so that the "==" of a comparison is not
    // taken for the '=' of a keyword argument.
    const bool pair =
        k + 1 < n && t[k + 1] == '=' &&
        std::string("=!<>:+-*/%&|^@").find(static_cast<char>(c)) !=
            std::string::npos;
    token.end = k + (pair ? 2 : 1);
    token.value = t.substr(k, token.end - k);
    tokens.push_back(token);
    k = token.end;
  }
  return tokens;
}

bool isName(const std::string& text, const PyToken& token, const char* name) {
  return token.kind == PyToken::name &&
         text.compare(token.begin, token.end - token.begin, name) == 0;
}

// The value of tokens [b, e) when they are str literals, side by side or
// joined by +.
bool pyLiteralValue(const std::vector<PyToken>& tokens, size_t b, size_t e,
                    std::string& value) {
  value.clear();
  // True where a string has to come next: at the start and after a '+'. Strings side by side need
  // nothing between them. 'a' 'b' + 'c' gives abc, while a leading, doubled or trailing '+' is
  // refused, as is an empty range.
  bool wantString = true;
  for (size_t k = b; k < e; ++k) {
    const PyToken& t = tokens[k];
    if (t.kind == PyToken::string && t.known) {
      value += t.value;
      wantString = false;
    } else if (t.kind == PyToken::op && t.value == "+" && !wantString) {
      wantString = true;
    } else {
      return false;
    }
  }
  return b < e && !wantString;
}

// The token closing the bracket opened at tokens[open], or npos.
size_t closing(const std::vector<PyToken>& tokens, size_t open) {
  // The closing brackets still awaited, innermost last. A wrong kind, as in "(]", gives npos at
  // once instead of a guess.
  std::vector<char> expected;
  for (size_t k = open; k < tokens.size(); ++k) {
    const PyToken& t = tokens[k];
    if (t.kind == PyToken::open) {
      expected.push_back(t.value[0] == '('   ? ')'
                         : t.value[0] == '[' ? ']'
                                             : '}');
    } else if (t.kind == PyToken::close) {
      if (expected.empty() || expected.back() != t.value[0])
        return std::string::npos;
      expected.pop_back();
      if (expected.empty()) return k;
    }
  }
  return std::string::npos;
}

// The comma-separated items inside the brackets at tokens[open] and
// tokens[close], each [begin, end); a trailing comma ends none.
std::vector<std::pair<size_t, size_t>> items(const std::vector<PyToken>& tokens,
                                             size_t open, size_t close) {
  std::vector<std::pair<size_t, size_t>> out;
  // Only commas outside inner brackets separate items: in (a, f(b, c),) the items are a and f(b,
  // c). The caller has matched the brackets first, so the depth comes back to 0 after each inner
  // pair.
  int depth = 0;
  size_t start = open + 1;
  for (size_t k = open + 1; k < close; ++k) {
    const PyToken& t = tokens[k];
    if (t.kind == PyToken::open) ++depth;
    if (t.kind == PyToken::close) --depth;
    if (depth == 0 && t.kind == PyToken::op && t.value == ",") {
      out.push_back({start, k});
      start = k + 1;
    }
  }
  if (start < close) out.push_back({start, close});
  return out;
}

void readPython(const std::string& text, LaunchFile& file) {
  file.kind = LaunchKind::ros2Python;
  const Lines lines(text);
  const std::vector<PyToken> tokens = pyTokens(text, lines);
  // The text from the first to the last token as written, with comments and line breaks between
  // them. The range must not be empty.
  const auto source = [&](size_t b, size_t e) {
    return text.substr(tokens[b].begin, tokens[e - 1].end - tokens[b].begin);
  };
  for (size_t k = 0; k + 1 < tokens.size(); ++k) {
    if (!isName(text, tokens[k], "Node") ||
        tokens[k + 1].kind != PyToken::open || tokens[k + 1].value != "(")
      continue;
    // "def Node(" and "class Node(" define something and do not create a node.
    if (k > 0 && (isName(text, tokens[k - 1], "def") ||
                  isName(text, tokens[k - 1], "class")))
      continue;
    const int line = lines.at(tokens[k].begin);
    const size_t close = closing(tokens, k + 1);
    if (close == std::string::npos)
      throw Refusal{"line " + std::to_string(line) +
                    ": the brackets of Node( do not match"};
    std::map<std::string, std::pair<size_t, size_t>> keywords;
    for (const auto& item : items(tokens, k + 1, close)) {
      // Only items of the form name = value are kept; positional arguments and ** expressions are
      // passed over.
      if (item.second - item.first < 3 ||
          tokens[item.first].kind != PyToken::name ||
          tokens[item.first + 1].kind != PyToken::op ||
          tokens[item.first + 1].value != "=")
        continue;
      const std::string key = source(item.first, item.first + 1);
      if (keywords.count(key))
        throw Refusal{"line " + std::to_string(line) + ": Node( is given " +
                      key + "= twice"};
      keywords[key] = {item.first + 2, item.second};
    }
    k = close;  // on past the call
    // A keyword's literal value; false when it is absent or no literal.
    const auto keyword = [&](const char* key, const char* older,
                             std::string& value, bool& given) {
      auto found = keywords.find(key);
      if (found == keywords.end() && older != nullptr)
        found = keywords.find(older);
      // Tells a keyword that is absent from one whose value is not a literal; the decisions below
      // treat the two differently.
      given = found != keywords.end();
      return given && pyLiteralValue(tokens, found->second.first,
                                     found->second.second, value);
    };
    std::string package, executable, name;
    bool hasPackage = false, hasExecutable = false, hasName = false;
    const bool packageKnown = keyword("package", nullptr, package, hasPackage);
    const bool executableKnown =
        keyword("executable", "node_executable", executable, hasExecutable);
    keyword("name", "node_name", name, hasName);
    // Without package=, or with another package spelled out, the node is not a publisher of
    // interest. A package that is an expression stays in, as it might be tf2_ros.
    if (!hasPackage || (packageKnown && package != "tf2_ros")) continue;
    // If the package is tf2_ros for certain, the unreadable executable could be the publisher, so
    // the file is refused rather than read without it. With both unreadable there is no sign of a
    // publisher, and the node is skipped.
    if (!executableKnown) {
      if (packageKnown && hasExecutable)
        throw Refusal{label(name, line) +
                      ": its executable= is not a string literal"};
      continue;
    }
    if (executable != "static_transform_publisher") continue;
    if (!packageKnown)
      throw Refusal{label(name, line) +
                    ": its package= is not a string literal"};
    StaticPublisher p;
    p.nodeName = name;
    p.line = line;
    try {
      const auto list = keywords.find("arguments");
      if (list == keywords.end()) throw Refusal{"it has no arguments="};
      const size_t open = list->second.first;
      const size_t end = list->second.second;
      // The first bracket has to close at the value's last token. That leaves out ['a'] + extra,
      // where the list is only a part of the arguments.
      const bool bracket = tokens[open].kind == PyToken::open &&
                           tokens[open].value != "{" &&
                           closing(tokens, open) == end - 1;
      const std::vector<std::pair<size_t, size_t>> elements =
          bracket ? items(tokens, open, end - 1)
                  : std::vector<std::pair<size_t, size_t>>();
      bool tuple = false;
      // Brackets around a single string do not make a tuple in Python; the comma does. ('a') is
      // therefore refused, while ('a',) and an empty () count as tuples.
      for (size_t c = open + 1; bracket && c + 1 < end; ++c)
        tuple =
            tuple || (tokens[c].kind == PyToken::op && tokens[c].value == ",");
      if (!bracket ||
          (tokens[open].value == "(" && !tuple && !elements.empty()))
        throw Refusal{"its arguments= is not a list of string literals: " +
                      shown(source(open, end))};
      std::vector<Word> argv;
      for (size_t e = 0; e < elements.size(); ++e) {
        Word w;
        const auto& element = elements[e];
        if (!pyLiteralValue(tokens, element.first, element.second, w.value))
          throw Refusal{"argument " + std::to_string(e + 1) + " (" +
                        lines.where(tokens[element.first].begin) +
                        ") is not a string literal: " +
                        shown(source(element.first, element.second))};
        // The expression is kept as written, so a frame given as 'cam' '_link' goes back in the
        // same form.
        w.text = source(element.first, element.second);
        argv.push_back(w);
      }
      readRos2Args(argv, p);
      // The span takes in the brackets, and withTransform looks at its first character to choose
      // between a tuple and a list.
      p.argsBegin = tokens[open].begin;
      p.argsEnd = tokens[end - 1].end;
    } catch (const Refusal& r) {
      throw Refusal{label(name, line) + ": " + r.why};
    }
    file.publishers.push_back(p);
  }
}

// A guess by name, whatever the case: "Camera_link" and "color_OPTICAL_frame" both match. It is
// used only when the user names no frames.
bool cameraFrame(const std::string& frame) {
  std::string f = frame;
  std::transform(f.begin(), f.end(), f.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return f.find("cam") != std::string::npos ||
         f.find("optical") != std::string::npos;
}

// `which` holds indexes into file.publishers. At most 20 are spelled out and the rest counted,
// which bounds the length of the message.
std::string listed(const LaunchFile& file, const std::vector<size_t>& which) {
  constexpr size_t kMaxListed = 20;
  std::string out;
  for (size_t k = 0; k < which.size() && k < kMaxListed; ++k) {
    const StaticPublisher& p = file.publishers[which[k]];
    out += (k ? ", " : "") + shown(p.parentFrame) + " -> " +
           shown(p.childFrame) + " (line " + std::to_string(p.line) + ")";
  }
  if (which.size() > kMaxListed)
    out += " and " + std::to_string(which.size() - kMaxListed) + " more";
  return out;
}

}  // namespace

// False has two meanings, told apart by `error`: empty when the text is no launch file, and the
// reason when it is one that cannot be read. `file` is written only on success.
bool readLaunchFile(const std::string& text, const std::string& path,
                    LaunchFile& file, std::string& error) {
  error.clear();
  // Filled in place of `file`, so that a refusal halfway through leaves the caller's copy as it
  // was.
  LaunchFile read;
  try {
    size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (first < text.size() && xmlSpace(text[first])) ++first;
    bool is = false;
    // A leading '<' settles on XML whatever the path says, since neither Python nor a YAML launch
    // list starts with one.
    if (first < text.size() && text[first] == '<') {
      is = readXml(text, path, read);
    } else if (endsWith(path, ".py") ||
               text.find("generate_launch_description") != std::string::npos ||
               (text.find("Node(") != std::string::npos &&
                text.find("static_transform_publisher") != std::string::npos)) {
      // Python: by name, by ros2 launch's entry point, or a bare Node( call
      // (what this tool wrote before it wrote whole launch files).
      readPython(text, read);
      is = true;
    } else {
      is = readYaml(text, path, read);
    }
    if (!is) return false;
  } catch (const Refusal& refusal) {
    error = refusal.why;
    return false;
  }
  file = read;
  return true;
}

// `chosen` is set only when exactly one publisher fits. No fit and several fits are both errors
// that list the candidates, so that the user can pick one by its frames.
bool chooseHandEyePublisher(const LaunchFile& file, const std::string& parent,
                            const std::string& child, size_t& chosen,
                            std::string& error) {
  std::vector<size_t> all, fit;
  for (size_t k = 0; k < file.publishers.size(); ++k) all.push_back(k);
  if (all.empty()) {
    error = "the launch file runs no static_transform_publisher";
    return false;
  }
  // Both frames are needed to search by name; if either is empty, the search goes by the look of
  // the frame names.
  const bool named = !parent.empty() && !child.empty();
  for (size_t k : all) {
    const StaticPublisher& p = file.publishers[k];
    if (named
            ? p.parentFrame == tfFrame(parent) && p.childFrame == tfFrame(child)
            : cameraFrame(p.childFrame) && !cameraFrame(p.parentFrame))
      fit.push_back(k);
  }
  if (fit.size() == 1) {
    chosen = fit[0];
    return true;
  }
  const std::string ask = "; give --hand-eye-frames PARENT CHILD";
  if (named && fit.empty()) {
    error = "no static_transform_publisher publishes " + shown(parent) +
            " -> " + shown(child) + "; the file's: " + listed(file, all);
  } else if (named) {
    error = "several static_transform_publishers publish " + shown(parent) +
            " -> " + shown(child) + ": " + listed(file, fit);
  } else if (fit.empty()) {
    error =
        "no static_transform_publisher publishes a camera frame (a child "
        "holding \"cam\" or \"optical\" in a parent that does not): " +
        listed(file, all) + ask;
  } else {
    error = "several static_transform_publishers publish a camera frame: " +
            listed(file, fit) + ask;
  }
  return false;
}

std::string withTransform(const std::string& text, const LaunchFile& file,
                          size_t chosen, const Rigid3d& parentFromChild) {
  // at() throws for an index outside the list. The index is meant to come from
  // chooseHandEyePublisher, with the same `file`.
  const StaticPublisher& p = file.publishers.at(chosen);
  const bool python = file.kind == LaunchKind::ros2Python;
  std::vector<std::string> words;
  for (const std::string& word :
       transformWords(p.args, p.namedEuler, parentFromChild))
    words.push_back(python ? pyLiteral(word) : word);
  // Adds a frame with its flag in the named form and alone in the positional ones. The frame's
  // text is already in the file's own notation, so it is not quoted again; for Python only the
  // flag has to be made a literal.
  const auto add = [&](const std::string& flag, const std::string& written) {
    if (p.args == TransformArgs::named)
      words.push_back(python ? pyLiteral(flag) : flag);
    words.push_back(written);
  };
  add("--frame-id", p.parentText);
  add("--child-frame-id", p.childText);
  // Behind the frames, where the readers above look for tf's period and allow remappings and
  // --ros-args sections.
  words.insert(words.end(), p.otherArgs.begin(), p.otherArgs.end());
  std::string args;
  for (size_t k = 0; k < words.size(); ++k)
    args += (k ? (python ? ", " : " ") : "") + words[k];
  std::string replaced;
  switch (file.kind) {
    case LaunchKind::ros1Xml:
    case LaunchKind::ros2Xml:
      // The span of an XML value leaves out its quotes, which stay in the file; the escaping suits
      // both kinds.
      replaced = xmlEscape(args);
      break;
    case LaunchKind::ros2Yaml:
      // The span of a YAML value includes its quotes or block marker, so a complete new scalar
      // takes its place, whatever the style was before.
      replaced = yamlQuoted(args);
      break;
    case LaunchKind::ros2Python:
      // A tuple stays a tuple. There are at least eight words, so it has the commas that make it
      // one.
      replaced = text[p.argsBegin] == '(' ? "(" + args + ")" : "[" + args + "]";
      break;
  }
  // Everything outside the span is copied byte for byte, comments and layout included.
  return text.substr(0, p.argsBegin) + replaced + text.substr(p.argsEnd);
}

std::string launchFileText(LaunchKind kind, const std::string& parent,
                           const std::string& child,
                           const Rigid3d& parentFromChild,
                           const std::string& nodeName) {
  // Applied for all formats, so the name needs no further escaping in the XML and YAML texts
  // below.
  const std::string name = rosName(nodeName);
  if (kind == LaunchKind::ros1Xml) {
    // Seven numbers and two frames make nine words, which tf2_ros in ROS 1 reads as the quaternion
    // form. It takes no period, so none is written.
    std::string args;
    for (const std::string& word :
         transformWords(TransformArgs::quaternion, false, parentFromChild))
      args += word + " ";
    args += ros1Word(parent) + " " + ros1Word(child);
    return "<launch>\n  <node pkg=\"tf2_ros\" "
           "type=\"static_transform_publisher\""
           " name=\"" +
           name + "\"\n        args=\"" + xmlEscape(args) +
           "\" />\n</launch>\n";
  }
  std::vector<std::string> words =
      transformWords(TransformArgs::named, false, parentFromChild);
  if (kind == LaunchKind::ros2Python) {
    // The frames go in unquoted here, since each list element is an argument of its own and no
    // shell-like split follows; pyLiteral does the escaping.
    words.insert(words.end(),
                 {"--frame-id", parent, "--child-frame-id", child});
    std::string list;
    for (size_t k = 0; k < words.size(); ++k)
      list +=
          std::string(k ? (k % 2 ? ", " : ",\n                       ") : "") +
          pyLiteral(words[k]);
    return "from launch import LaunchDescription\n"
           "from launch_ros.actions import Node\n\n\n"
           "def generate_launch_description():\n"
           "    return LaunchDescription([\n"
           "        Node(\n"
           "            package='tf2_ros',\n"
           "            executable='static_transform_publisher',\n"
           "            name=" +
           pyLiteral(name) +
           ",\n"
           "            arguments=[" +
           list +
           "],\n"
           "        ),\n"
           "    ])\n";
  }
  std::string args;
  for (const std::string& word : words) args += word + " ";
  // Quoted and escaped for the split and the frontend first; the XML or YAML escaping below goes
  // around that as the outermost layer.
  args +=
      "--frame-id " + ros2Word(parent) + " --child-frame-id " + ros2Word(child);
  if (kind == LaunchKind::ros2Xml)
    return "<launch>\n  <node pkg=\"tf2_ros\" "
           "exec=\"static_transform_publisher\""
           " name=\"" +
           name + "\"\n        args=\"" + xmlEscape(args) +
           "\" />\n</launch>\n";
  return "launch:\n- node:\n    pkg: tf2_ros\n"
         "    exec: static_transform_publisher\n    name: " +
         name + "\n    args: " + yamlQuoted(args) + "\n";
}
