#include "io/json_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <set>
#include <streambuf>
#include <utility>
#include <vector>

#include "io/storage.h"
#include "io/text.h"

namespace {

using Json = nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of `in` for the parser, as far as they are valid UTF-8 and
// within `maxBytes`: the stream ends early at the first byte that is not
// part of a valid sequence, or at the cap, and says so.
class CheckedBuffer : public std::streambuf {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  CheckedBuffer(std::istream& in, size_t maxBytes)
      : in_(in), maxBytes_(maxBytes), bytes_(kChunk + 3) {}

  // Offset of the first invalid byte, or npos.
  size_t invalidAt() const { return invalidAt_; }
  bool tooLarge() const { return tooLarge_; }
  // Whether any byte given is not JSON's white space.
  bool content() const { return content_; }
  // Whether the reader asked for a byte past the last one given: the end of
  // the file, or an early end.
  bool reachedEnd() const { return reachedEnd_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (stopped_) {
      reachedEnd_ = true;
      return traits_type::eof();
    }
    // Up to 3 bytes of a sequence the last chunk cut come first.
    const size_t carried = filled_ - given_;
    std::memmove(bytes_.data(), bytes_.data() + given_, carried);
    offset_ += given_;
    in_.read(bytes_.data() + carried, kChunk);
    const size_t got = static_cast<size_t>(in_.gcount());
    filled_ = carried + got;
    bool last = got < kChunk;
    if (offset_ + filled_ > maxBytes_) {
      tooLarge_ = true;
      filled_ = maxBytes_ - offset_;
      last = true;
    }
    // A sequence starting before `complete` ends inside the chunk.
    const size_t complete = last ? filled_ : filled_ - 3;
    const char* data = bytes_.data();
    size_t i = 0;
    while (i < complete) {
      if (static_cast<unsigned char>(data[i]) < 0x80) {
        if (!content_ && !isSpace(data[i])) content_ = true;
        ++i;
        continue;
      }
      const size_t n = utf8SequenceLength(data, filled_, i);
      if (n == 0) {
        invalidAt_ = offset_ + i;
        last = true;
        break;
      }
      // A byte order mark, which the parser skips, is no content.
      if (offset_ + i != 0 || std::memcmp(data, "\xEF\xBB\xBF", 3) != 0)
        content_ = true;
      i += n;
    }
    given_ = i;
    stopped_ = last;
    setg(bytes_.data(), bytes_.data(), bytes_.data() + given_);
    if (given_ == 0) {
      reachedEnd_ = true;
      return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kChunk = size_t{1} << 16;

  std::istream& in_;
  const size_t maxBytes_;
  std::vector<char> bytes_;
  size_t offset_ = 0;  // file offset of bytes_[0]
  size_t filled_ = 0;  // bytes held
  size_t given_ = 0;   // bytes handed to the reader, all valid
  size_t invalidAt_ = npos;
  bool tooLarge_ = false, stopped_ = false, reachedEnd_ = false;
  bool content_ = false;
};

// `text` as a short quoted string for a message, on one line.
std::string shown(const std::string& text) {
  constexpr size_t kLongest = 40;
  const std::string quoted =
      Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (quoted.size() <= kLongest) return quoted;
  size_t cut = kLongest - 4;
  while (cut > 0 && (static_cast<unsigned char>(quoted[cut]) & 0xC0) == 0x80)
    --cut;
  return quoted.substr(0, cut) + "...\"";
}

// The tree of the values kept, built from the parser's events. The values
// of the dropped top-level keys are passed over as they stream by.
class KeptTree {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit KeptTree(const std::vector<std::string>& drop)
      : drop_(drop.begin(), drop.end()) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(number_integer_t value) { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) {
    return scalar(value);
  }
  bool string(string_t& value) { return scalar(std::move(value)); }
  // Only the binary formats (CBOR, MessagePack) hold these, never JSON text.
  bool binary(binary_t&) { return fail("is not JSON: it holds binary data"); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    if (skipping_ > 0) return true;
    Json& object = *open_.back();
    const bool top = open_.size() == 1;
    if (object.contains(key) || (top && dropped_.count(key) > 0))
      return fail("the key " + shown(key) + " is given twice");
    if (top && drop_.count(key) > 0) {
      dropped_.insert(key);
      dropNext_ = true;
      return true;
    }
    slot_ = &object[key];
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::json::exception& reason) {
    errorPosition_ = position;
    errorToken_ = token;
    numberOverflow_ = reason.id == 406;
    return false;
  }

  Json root;
  std::string failure;  // why the tree refused the file
  size_t errorPosition() const { return errorPosition_; }
  const std::string& errorToken() const { return errorToken_; }
  bool numberOverflow() const { return numberOverflow_; }

 private:
  bool fail(const std::string& why) {
    failure = why;
    return false;
  }

  // Whether the next value is passed over, clearing a dropped key's mark.
  bool passOver() {
    const bool pass = skipping_ > 0 || dropNext_;
    dropNext_ = false;
    return pass;
  }

  bool count() {
    if (++kept_ <= kMaxJsonValues) return true;
    return fail("holds more than " + std::to_string(kMaxJsonValues) +
                " values");
  }

  // Puts `value` where the parser is: the root, the end of the open array
  // or the slot of the last key.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  template <class Value>
  bool scalar(Value&& value) {
    if (passOver()) return true;
    if (!count()) return false;
    place(Json(std::forward<Value>(value)));
    return true;
  }

  bool open(Json::value_t type) {
    if (++depth_ > kMaxNestingDepth)
      return fail("nests deeper than " + std::to_string(kMaxNestingDepth) +
                  " levels");
    if (passOver()) {
      ++skipping_;
      return true;
    }
    if (!count()) return false;
    // Pointers into parents stay valid: an array grows only at its end,
    // past every open value, and a map's nodes never move.
    open_.push_back(place(Json(type)));
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  const std::set<std::string> drop_;
  std::set<std::string> dropped_;  // dropped keys seen, for repeats
  std::vector<Json*> open_;        // the kept arrays and objects open
  Json* slot_ = nullptr;           // value of the last key kept
  bool dropNext_ = false;          // the next value is a dropped key's
  int skipping_ = 0;               // levels open inside a dropped value
  int depth_ = 0;                  // levels open, kept or not
  long kept_ = 0;
  bool numberOverflow_ = false;
  size_t errorPosition_ = 0;
  std::string errorToken_;
};

// Where the byte at `offset` of the file is: "line L, column C", columns
// counted in characters; and, in `shown`, the character there.
std::string placeOf(const std::string& path, size_t offset,
                    std::string* shown = nullptr) {
  std::ifstream in(path, std::ios::binary);
  size_t line = 1, column = 1;
  char c;
  for (size_t i = 0; i < offset && in.get(c); ++i) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  if (shown != nullptr) {
    // The character is valid UTF-8: the parser saw it.
    std::string character(4, '\0');
    in.read(&character[0], 4);
    character.resize(static_cast<size_t>(in.gcount()));
    const size_t n =
        character.empty()
            ? 0
            : utf8SequenceLength(character.data(), character.size(), 0);
    character.resize(n);
    const unsigned first =
        character.empty() ? 0 : static_cast<unsigned char>(character[0]);
    if (first < 0x20 || first == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", first);
      *shown = code;
    } else {
      *shown = "'" + character + "'";
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

bool loadJsonFile(const std::string& path, nlohmann::json& root,
                  std::string& error,
                  const std::vector<std::string>& dropTopLevelKeys) {
  const std::string tooLarge =
      "is larger than " + std::to_string(kMaxJsonBytes >> 20) + " MiB";
  // Checked unopened: a FIFO would block.
  error = unreadableReason(path, kMaxJsonBytes);
  if (!error.empty()) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot be read";
    return false;
  }
  CheckedBuffer buffer(file, kMaxJsonBytes);
  std::istream in(&buffer);
  KeptTree tree(dropTopLevelKeys);
  const bool parsed = Json::sax_parse(in, &tree);
  std::string why;
  // The tree's refusals are of text before any early end; an early end
  // explains an error the parser met there.
  if (!tree.failure.empty()) {
    why = tree.failure;
  } else if (buffer.reachedEnd() && buffer.tooLarge()) {
    why = tooLarge;  // it grew while read
  } else if (buffer.reachedEnd() && buffer.invalidAt() != CheckedBuffer::npos) {
    why =
        "is not valid UTF-8 (byte " + std::to_string(buffer.invalidAt()) + ")";
  } else if (file.bad()) {
    why = "cannot be read";
  } else if (!parsed) {
    // The parser's position counts the bytes it read, the one it stopped
    // at included.
    const size_t at = tree.errorPosition() > 0 ? tree.errorPosition() - 1 : 0;
    const std::string& token = tree.errorToken();
    if (tree.numberOverflow()) {
      // The token is the number's text, and it ends at `at`.
      const size_t start = token.size() <= at + 1 ? at + 1 - token.size() : 0;
      const std::string number =
          token.size() <= 24 ? token : token.substr(0, 20) + "...";
      why = "is not JSON: the number " + number + " at " +
            placeOf(path, start) + " is out of range";
    } else if (!buffer.reachedEnd()) {
      std::string shown;
      const std::string place = placeOf(path, at, &shown);
      why = "is not JSON: unexpected " + shown + " at " + place;
    } else if (buffer.content()) {
      why = "is not JSON: it ends inside a value, at " + placeOf(path, at);
    } else {
      why = "is not JSON: it holds no value";
    }
  }
  if (why.empty() && parsed) {
    root = std::move(tree.root);
    return true;
  }
  error = why;
  return false;
}
