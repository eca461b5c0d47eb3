/*
 * Reads and writes rosbag2's SQLite bags behind the storage interfaces. When reading, the file is
 * opened read-only and its topics are loaded first; a scan then walks the messages in time order,
 * handing a visitor the first bytes of each and a row number, with which read fetches the whole
 * message later. Both share one connection, guarded by the bag's mutex. When writing, the file is
 * replaced and its tables laid out, a topic is added before its messages, and all messages go into
 * one transaction that close commits. A failed addTopic is remembered and reported by write or
 * close.
 */
#include "bag/sqlite_bag.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

namespace {

// Also false when the path cannot be examined, for instance for lack of permission on its
// directory.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file: URI for `path`, each byte that URIs reserve percent-encoded.
std::string fileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // Unsigned, so that a byte above 127 gives a table index from 0 to 15: 0xC3 becomes "%C3". A "?"
  // must be encoded too, as "%3F", or SQLite would take the rest of the name for parameters.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      uri += char(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// Copies the text, since SQLite's pointer lasts only until the next step or finalize. A NULL
// column gives an empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Owns a prepared statement. If the SQL cannot be prepared, get() is null and the reason stays on
// the connection for sqlite3_errmsg. It must be gone before the connection is closed, because
// sqlite3_close refuses while statements are open.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Owns the connection it is given. load() runs once, before the bag is handed out, and the topics
// do not change after that, so topics() needs no lock.
class SqliteBag : public BagStorage {
 public:
  SqliteBag(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  ~SqliteBag() override {
    // The blob handle goes first: sqlite3_close fails with SQLITE_BUSY while one is open.
    if (readBlob_ != nullptr) sqlite3_blob_close(readBlob_);
    sqlite3_close(db_);
  }

  // Reads the topics table; false, with one line, when the file is not a
  // rosbag2 bag.
  bool load(std::string& error);

  const std::string& path() const override { return path_; }
  const std::vector<TopicInfo>& topics() const override { return topics_; }
  bool scan(const std::vector<size_t>& prefixBytes, const MessageVisitor& visit,
            std::string& error) override;
  bool read(const StoredMessage& message, std::vector<uint8_t>& data,
            std::string& error) override;
  std::vector<std::string> warnings() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }
  // Takes no lock, so it is for the time before other threads can see the bag.
  void warn(const std::string& line) { warnings_.push_back(line); }

 private:
  // Adds the connection's latest error, so call it right after the call that failed, before
  // another use of the connection replaces the message.
  std::string fault(const std::string& what) const {
    return path_ + ": " + what + ": " + sqlite3_errmsg(db_);
  }
  // Opens `blob` on row `rowId`'s data, reusing the handle when it has one.
  int openBlob(sqlite3_blob*& blob, int64_t rowId) {
    // The caller holds the mutex, except while loading. Moving an open handle to another row is
    // cheaper than opening one, which matters when a scan does it for each message.
    if (blob != nullptr) {
      const int rc = sqlite3_blob_reopen(blob, rowId);
      if (rc == SQLITE_OK) return rc;
      // A failed reopen leaves the handle aborted: start again.
      sqlite3_blob_close(blob);
      blob = nullptr;
    }
    // The 0 asks for read access only. On failure SQLite sets the handle to null, so there is
    // nothing to close.
    return sqlite3_blob_open(db_, "main", "messages", "data", rowId, 0, &blob);
  }

  const std::string path_;
  sqlite3* const db_;
  // Every use of the connection (and the handles below) holds it; the
  // connection is opened without SQLite's own mutex.
  mutable std::mutex mutex_;
  // Kept open between calls of read(). A scan has a handle of its own, so a visitor that calls
  // read() does not move the scan's to another row.
  sqlite3_blob* readBlob_ = nullptr;
  std::vector<TopicInfo> topics_;
  // The ids need not run from 0 or without gaps, hence the mapping between them and the indices
  // callers use.
  std::vector<int64_t> topicIds_;  // topics_[i]'s id in the table
  std::vector<std::string> warnings_;
};

bool SqliteBag::load(std::string& error) {
  // The first read of the file: a file that is not SQLite fails here.
  Statement tables(db_,
                   "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                   "name IN ('topics', 'messages')");
  if (tables.get() == nullptr) {
    // The low byte is the primary code: an extended one such as 267 (SQLITE_CORRUPT_VTAB) becomes
    // 11, SQLITE_CORRUPT.
    const int code = sqlite3_errcode(db_) & 0xff;
    error = path_ +
            (code == SQLITE_NOTADB    ? ": not a SQLite file: "
             : code == SQLITE_CORRUPT ? ": damaged (truncated or overwritten): "
                                      : ": cannot be read as SQLite: ") +
            sqlite3_errmsg(db_);
    return false;
  }
  bool hasTopics = false, hasMessages = false;
  int rc;
  while ((rc = sqlite3_step(tables.get())) == SQLITE_ROW) {
    const std::string name = columnText(tables.get(), 0);
    hasTopics = hasTopics || name == "topics";
    hasMessages = hasMessages || name == "messages";
  }
  // The loop ends on any result but a row, so the end of the table has to be told from an error.
  if (rc != SQLITE_DONE) {
    error = fault((rc & 0xff) == SQLITE_CORRUPT
                      ? "damaged (truncated or overwritten)"
                      : "cannot be read as SQLite");
    return false;
  }
  if (!hasTopics || !hasMessages) {
    error = path_ + ": not a rosbag2 SQLite file: no table " +
            (hasTopics ? "messages" : "topics");
    return false;
  }
  // The order by id fixes each topic's index, on which prefix lengths and StoredMessage::topic
  // rely.
  Statement topics(db_,
                   "SELECT id, name, type, serialization_format FROM topics "
                   "ORDER BY id");
  if (topics.get() == nullptr) {
    error = fault("not a rosbag2 SQLite file");
    return false;
  }
  while ((rc = sqlite3_step(topics.get())) == SQLITE_ROW) {
    topicIds_.push_back(sqlite3_column_int64(topics.get(), 0));
    topics_.push_back({columnText(topics.get(), 1), columnText(topics.get(), 2),
                       columnText(topics.get(), 3)});
  }
  if (rc != SQLITE_DONE) {
    error = fault("cannot read the topics");
    return false;
  }
  return true;
}

// Visits the messages of each topic whose prefix length is not 0, by timestamp and, where those
// are equal, by row id. The prefix is valid during the visit only, as its buffer is reused for the
// next message. A failure ends the scan, but the messages before it have been visited.
bool SqliteBag::scan(const std::vector<size_t>& prefixBytes,
                     const MessageVisitor& visit, std::string& error) {
  if (prefixBytes.size() != topics_.size()) {
    error = path_ + ": scan given " + std::to_string(prefixBytes.size()) +
            " prefix lengths for " + std::to_string(topics_.size()) + " topics";
    return false;
  }
  // Topics with ids 1, 4 and 7 and prefix lengths 64, 0 and 16 give the list "1, 7" and the map 1
  // -> 0, 7 -> 2.
  std::map<int64_t, int> topicOf;  // table id -> index into topics_
  std::string ids;
  for (size_t i = 0; i < topics_.size(); ++i) {
    if (prefixBytes[i] == 0) continue;
    topicOf[topicIds_[i]] = int(i);
    ids += (ids.empty() ? "" : ", ") + std::to_string(topicIds_[i]);
  }
  // No topic asked for is a scan with nothing to visit, not an error.
  if (topicOf.empty()) return true;
  // timestamp_idx (timestamp, then rowid) gives the order without a sort.
  const std::string sql =
      "SELECT id, topic_id, timestamp FROM messages WHERE topic_id IN (" + ids +
      ") ORDER BY timestamp, id";

  // A unique_lock, since it is let go around each visit. It is declared before the statement and
  // the blob closer, so on return those are destroyed first, while it is still held.
  std::unique_lock<std::mutex> lock(mutex_);
  Statement rows(db_, sql);
  if (rows.get() == nullptr) {
    error = fault("cannot read the messages");
    return false;
  }
  sqlite3_blob* blob = nullptr;
  // Closed however the scan ends (a visitor may throw).
  struct BlobCloser {
    sqlite3_blob*& blob;
    ~BlobCloser() {
      if (blob != nullptr) sqlite3_blob_close(blob);
    }
  } closer{blob};
  std::vector<uint8_t> prefix;
  bool ok = true;
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    const auto topic = topicOf.find(sqlite3_column_int64(rows.get(), 1));
    if (topic == topicOf.end()) continue;
    StoredMessage message;
    const int64_t rowId = sqlite3_column_int64(rows.get(), 0);
    message.topic = topic->second;
    message.logTimeNs = sqlite3_column_int64(rows.get(), 2);
    // The row id is all that read() needs to find the message again; it casts it back.
    message.where = uint64_t(rowId);
    // Incremental blob I/O reads the first pages only: a scan of images
    // does not load whole images.
    if (openBlob(blob, rowId) != SQLITE_OK) {
      error = fault("message row " + std::to_string(rowId));
      ok = false;
      break;
    }
    message.size = uint64_t(sqlite3_blob_bytes(blob));
    // A message shorter than the prefix is given whole: 40 bytes of 64 asked for, but 64 of a 6 MB
    // image. SQLite reports a blob's size as an int, so the length fits one as well.
    const size_t length =
        size_t(std::min<uint64_t>(message.size, prefixBytes[message.topic]));
    prefix.resize(length);
    if (length > 0 &&
        sqlite3_blob_read(blob, prefix.data(), int(length), 0) != SQLITE_OK) {
      error = fault("message row " + std::to_string(rowId));
      ok = false;
      break;
    }
    // The visitor may call read(): let it take the lock.
    lock.unlock();
    visit(message, prefix.data(), length);
    lock.lock();
  }
  // After a break `rc` is still SQLITE_ROW; testing `ok` first keeps the row's own error from
  // being overwritten.
  if (ok && rc != SQLITE_DONE) {
    error = fault("cannot read the messages");
    ok = false;
  }
  return ok;
}

// Fetches the whole of a message that scan() reported, from the row in `where`. On failure `data`
// is left empty.
bool SqliteBag::read(const StoredMessage& message, std::vector<uint8_t>& data,
                     std::string& error) {
  data.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t rowId = int64_t(message.where);
  if (openBlob(readBlob_, rowId) != SQLITE_OK) {
    error = fault("message row " + std::to_string(rowId));
    return false;
  }
  const int size = sqlite3_blob_bytes(readBlob_);
  data.resize(size_t(size));
  if (size > 0 &&
      sqlite3_blob_read(readBlob_, data.data(), size, 0) != SQLITE_OK) {
    error = fault("message row " + std::to_string(rowId));
    data.clear();
    return false;
  }
  return true;
}

// rosbag2_storage_sqlite3's schema as Iron (0.22) creates it, schema
// version 4; Humble's version 3 lacks type_description_hash and
// message_definitions, and both read either.
const char* const kCreateStatements[] = {
    "CREATE TABLE schema(schema_version INTEGER PRIMARY KEY,"
    "ros_distro TEXT NOT NULL);",
    "CREATE TABLE metadata(id INTEGER PRIMARY KEY,"
    "metadata_version INTEGER NOT NULL,metadata TEXT NOT NULL);",
    "CREATE TABLE topics(id INTEGER PRIMARY KEY,name TEXT NOT NULL,"
    "type TEXT NOT NULL,serialization_format TEXT NOT NULL,"
    "offered_qos_profiles TEXT NOT NULL,type_description_hash TEXT NOT "
    "NULL);",
    "CREATE TABLE message_definitions(id INTEGER PRIMARY KEY,"
    "topic_type TEXT NOT NULL,encoding TEXT NOT NULL,"
    "encoded_message_definition TEXT NOT NULL,"
    "type_description_hash TEXT NOT NULL);",
    "CREATE TABLE messages(id INTEGER PRIMARY KEY,topic_id INTEGER NOT NULL,"
    "timestamp INTEGER NOT NULL, data BLOB NOT NULL);",
    "CREATE INDEX timestamp_idx ON messages (timestamp ASC);",
};
// Stored in the schema table, so it has to change along with the tables above.
constexpr int kSchemaVersion = 4;

// Used in this order: initialize(), then addTopic() before the writes to that topic, then close().
// It owns the connection.
class SqliteBagWriter : public BagStorageWriter {
 public:
  SqliteBagWriter(std::string path, sqlite3* db)
      : path_(std::move(path)), db_(db) {}
  ~SqliteBagWriter() override {
    sqlite3_finalize(insertMessage_);
    // Without a close() before, an open transaction is rolled back here and its messages are lost.
    // After close() both pointers are null and nothing is left to do.
    if (db_ != nullptr) sqlite3_close(db_);
  }

  bool initialize(std::string& error);
  int addTopic(const TopicInfo& topic, const std::string& definition) override;
  bool write(int topic, int64_t logTimeNs, const uint8_t* data, size_t size,
             std::string& error) override;
  bool close(std::string& error) override;

 private:
  // Runs SQL that returns no rows. SQLite allocates the message, so it is freed here once copied.
  bool execute(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) {
      return true;
    }
    error = path_ + ": " + (message != nullptr ? message : "SQLite error");
    sqlite3_free(message);
    return false;
  }

  const std::string path_;
  sqlite3* db_;
  // Prepared once and reused for each message, which saves parsing the SQL again.
  sqlite3_stmt* insertMessage_ = nullptr;
  // A topic's row id by the index addTopic() returned, or -1 if it has no row.
  std::vector<int64_t> topicIds_;
  std::vector<std::string> definedTypes_;
  bool inTransaction_ = false;
  std::string pendingError_;  // from addTopic, which cannot report one
};

bool SqliteBagWriter::initialize(std::string& error) {
  // rosbag2's defaults for writing (its "none" preset profile).
  if (!execute("PRAGMA journal_mode=MEMORY;", error) ||
      !execute("PRAGMA synchronous=OFF;", error)) {
    return false;
  }
  // CREATE TABLE fails if the table exists, so this needs an empty database; createSqliteBag
  // removes the old file for that reason.
  for (const char* statement : kCreateStatements) {
    if (!execute(statement, error)) return false;
  }
  Statement schema(db_,
                   "INSERT INTO schema (schema_version, ros_distro) VALUES "
                   "(?, ?)");
  // As rosbag2 does: the distribution of the environment, if any.
  const char* distro = std::getenv("ROS_DISTRO");
  if (schema.get() == nullptr ||
      sqlite3_bind_int(schema.get(), 1, kSchemaVersion) != SQLITE_OK ||
      sqlite3_bind_text(schema.get(), 2, distro != nullptr ? distro : "", -1,
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_step(schema.get()) != SQLITE_DONE) {
    error = path_ + ": " + sqlite3_errmsg(db_);
    return false;
  }
  // This comes after the tables are made, because preparing checks the names of table and columns.
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO messages (timestamp, topic_id, data) "
                         "VALUES (?, ?, ?);",
                         -1, &insertMessage_, nullptr) != SQLITE_OK) {
    error = path_ + ": " + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Returns the topic's index even on failure, and reserves its slot first, so indices keep matching
// the order of the calls. After the first failure further topics get a slot but no row, and the
// first error is the one kept.
int SqliteBagWriter::addTopic(const TopicInfo& topic,
                              const std::string& definition) {
  const int index = int(topicIds_.size());
  topicIds_.push_back(-1);
  if (db_ == nullptr || !pendingError_.empty()) return index;
  Statement insert(db_,
                   "INSERT INTO topics(name, type, serialization_format, "
                   "offered_qos_profiles, type_description_hash) VALUES "
                   "(?, ?, ?, ?, ?)");
  sqlite3_stmt* s = insert.get();
  // The bind calls return 0 (SQLITE_OK) on success, so any nonzero code stops the chain and counts
  // as a failure.
  if (s == nullptr ||
      sqlite3_bind_text(s, 1, topic.name.c_str(), -1, SQLITE_TRANSIENT) ||
      sqlite3_bind_text(s, 2, topic.type.c_str(), -1, SQLITE_TRANSIENT) ||
      sqlite3_bind_text(s, 3, topic.serialization.c_str(), -1,
                        SQLITE_TRANSIENT) ||
      sqlite3_bind_text(s, 4, "", -1, SQLITE_STATIC) ||
      sqlite3_bind_text(s, 5, "", -1, SQLITE_STATIC) ||
      sqlite3_step(s) != SQLITE_DONE) {
    pendingError_ = path_ + ": " + sqlite3_errmsg(db_);
    return index;
  }
  // Read before the definition is inserted below, which would change the last row id.
  topicIds_.back() = sqlite3_last_insert_rowid(db_);
  // One row per type, as rosbag2 keeps the definitions it found ("unknown"
  // and empty when it found none).
  if (std::find(definedTypes_.begin(), definedTypes_.end(), topic.type) !=
      definedTypes_.end()) {
    return index;
  }
  // Two image topics thus get two topic rows but one definition, the one given with the first.
  definedTypes_.push_back(topic.type);
  Statement define(db_,
                   "INSERT INTO message_definitions (topic_type, encoding, "
                   "encoded_message_definition, type_description_hash) "
                   "VALUES (?, ?, ?, ?)");
  s = define.get();
  if (s == nullptr ||
      sqlite3_bind_text(s, 1, topic.type.c_str(), -1, SQLITE_TRANSIENT) ||
      sqlite3_bind_text(s, 2, definition.empty() ? "unknown" : "ros2msg", -1,
                        SQLITE_STATIC) ||
      sqlite3_bind_text(s, 3, definition.c_str(), -1, SQLITE_TRANSIENT) ||
      sqlite3_bind_text(s, 4, "", -1, SQLITE_STATIC) ||
      sqlite3_step(s) != SQLITE_DONE) {
    pendingError_ = path_ + ": " + sqlite3_errmsg(db_);
  }
  return index;
}

// Appends one message. `data` is bound without a copy and need only last for this call.
bool SqliteBagWriter::write(int topic, int64_t logTimeNs, const uint8_t* data,
                            size_t size, std::string& error) {
  // Tested first, and a closed writer next: those are the two ways a topic keeps the id -1, so no
  // message is stored under it.
  if (!pendingError_.empty()) {
    error = pendingError_;
    return false;
  }
  if (db_ == nullptr) {
    error = path_ + ": written after close";
    return false;
  }
  if (topic < 0 || size_t(topic) >= topicIds_.size()) {
    error = path_ + ": no topic " + std::to_string(topic);
    return false;
  }
  // The bind call takes an int, and a size of 3,000,000,000 would turn negative in the cast.
  if (size > size_t(std::numeric_limits<int>::max())) {
    error = path_ + ": a message of " + std::to_string(size) +
            " bytes is more than SQLite keeps in one value";
    return false;
  }
  // All messages in one transaction, committed by close().
  if (!inTransaction_) {
    if (!execute("BEGIN TRANSACTION;", error)) return false;
    inTransaction_ = true;
  }
  // A null pointer would bind NULL, which the NOT NULL column refuses; a pointer to something with
  // length 0 stores an empty blob.
  static const uint8_t kEmpty = 0;
  sqlite3_stmt* s = insertMessage_;
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  sqlite3_reset(s);
  if (sqlite3_bind_int64(s, 1, logTimeNs) != SQLITE_OK ||
      sqlite3_bind_int64(s, 2, topicIds_[size_t(topic)]) != SQLITE_OK ||
      sqlite3_bind_blob(s, 3, size > 0 ? data : &kEmpty, int(size),
                        SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_step(s) != SQLITE_DONE) {
    error = path_ + ": " + sqlite3_errmsg(db_);
    sqlite3_reset(s);
    return false;
  }
  sqlite3_reset(s);
  // Drops the pointer to the caller's buffer, which may be gone by the next write.
  sqlite3_clear_bindings(s);
  return true;
}

// Commits and closes, reporting the first error met. The later steps still run after an error, so
// messages written before a topic failed are committed. A second call does nothing and returns
// true.
bool SqliteBagWriter::close(std::string& error) {
  if (db_ == nullptr) return true;
  bool ok = true;
  if (!pendingError_.empty()) {
    error = pendingError_;
    ok = false;
  }
  // An unfinalized statement would make sqlite3_close fail.
  sqlite3_finalize(insertMessage_);
  insertMessage_ = nullptr;
  std::string commitError;
  // `ok` is tested last so that the commit runs even when an earlier error is to be reported.
  if (inTransaction_ && !execute("COMMIT;", commitError) && ok) {
    error = commitError;
    ok = false;
  }
  inTransaction_ = false;
  if (sqlite3_close(db_) != SQLITE_OK && ok) {
    error = path_ + ": " + sqlite3_errmsg(db_);
    ok = false;
  }
  db_ = nullptr;
  return ok;
}

}  // namespace

// Returns null, with one line in `error`, unless the file opens and its topics load. SQLite opens
// a file lazily, so one that is not a database passes sqlite3_open_v2 and is refused by load().
std::unique_ptr<BagStorage> openSqliteBag(const std::string& path,
                                          std::string& error) {
  error.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": no such file";
    return nullptr;
  }
  // Without a write-ahead log, the file is opened immutable: SQLite then
  // takes no lock and creates no -shm or journal beside it. A bag recorded
  // with rosbag2's "resilient" preset (WAL) and not closed has its last
  // messages in bag.db3-wal: then it is opened read-only with the log,
  // which lets SQLite create bag.db3-shm (the bag itself is not written).
  const bool hasWal = fileExists(path + "-wal");
  // Immutable also means that SQLite does not look for changes, so the bag must not be written
  // while it is open here. The parameter after "?" works only with SQLITE_OPEN_URI below.
  const std::string uri =
      fileUri(path) + (hasWal ? "?mode=ro" : "?immutable=1");
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      uri.c_str(), &db,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle, which carries the message and has to be closed;
    // when there was no memory for one it is null, and closing null does nothing.
    error = path + ": cannot open: " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  // From here the bag owns the connection, so a failed load closes it too.
  auto bag = std::make_unique<SqliteBag>(path, db);
  if (!bag->load(error)) return nullptr;
  if (hasWal) {
    bag->warn(path + ": has a write-ahead log (" + path +
              "-wal): its recorder did not close it; read with the log");
  } else if (fileExists(path + "-journal")) {
    bag->warn(path + ": has a rollback journal (" + path +
              "-journal): its recorder did not finish a transaction; read "
              "without it");
  }
  return bag;
}

// Replaces a bag at `path`: the old file is deleted before the new one is opened, so a later
// failure does not bring it back.
std::unique_ptr<BagStorageWriter> createSqliteBag(const std::string& path,
                                                  std::string& error) {
  error.clear();
  // Files left beside an old bag go as well, or SQLite could apply an old journal or log to the
  // new database.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (fileExists(file) && std::remove(file.c_str()) != 0) {
      error = file + ": cannot be replaced";
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (rc != SQLITE_OK) {
    error = path + ": cannot create: " +
            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  auto writer = std::make_unique<SqliteBagWriter>(path, db);
  // On failure the writer's destructor closes the connection; the file begun stays on disk.
  if (!writer->initialize(error)) return nullptr;
  return writer;
}
