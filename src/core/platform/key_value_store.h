#pragma once
// A typed key-value store kept in one JSON file.
//
// Each value keeps its type: text, list of texts, boolean or 64-bit integer
// (JSON itself tells the four apart, so the file is a plain JSON object). The
// file is read whole when the store loads and rewritten whole after a change:
// into a temporary file in the same folder, flushed to disk and renamed over
// the old one, so a crash leaves the old or the new file and never a broken
// one. The file is owner-only (0600). JSON numbers are written and read
// without regard to the user's locale.
//
// The store is used on the main loop. Loading and writing run on the store's
// own I/O thread; writes are not awaited, and a failed write is reported
// through the platform reporter while the in-memory value stays as written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/task.h"

namespace quelt {

// A stored value of another type than the one asked for.
class KeyValueTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KeyValueStore {
 public:
  using StringList = std::vector<std::string>;
  using Value = std::variant<std::string, StringList, bool, std::int64_t>;

  // The store's file in the application-support directory.
  static std::filesystem::path defaultPath();

  explicit KeyValueStore(std::filesystem::path file);
  ~KeyValueStore();  // finishes the writes already issued
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // Reads the file on the I/O thread and takes its values in on the main
  // loop; the completion fires once the store is loaded. A missing file gives
  // an empty store. A file that cannot be read, is not a JSON object or nests
  // too deeply is moved aside (its name gets ".broken" appended) and
  // reported, so nothing is lost and the store starts empty; when it cannot
  // even be moved, it stays and the store writes nothing for the whole run
  // (problem() says so). Values of a kind the store does not keep are carried
  // through unchanged but never shown.
  Completion<void> loadAsync();
  // The same, on the calling thread (for processes without a main loop).
  void loadNow();

  bool isLoaded() const { return _loaded; }
  // Why the file was not taken in at loading ("" when it was, or was
  // missing), for the log and the window.
  const std::string& problem() const { return _problem; }
  // The file could neither be read nor moved aside: nothing is written.
  bool writesRefused() const { return _keepOffFile; }

  // None when the key is missing or the store is not loaded.
  std::optional<Value> get(const std::string& key) const;
  bool contains(const std::string& key) const;

  // Typed reads: none when missing or not loaded; KeyValueTypeError when the
  // stored value has another type.
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<StringList> getStringList(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;

  // Ignored while the store is not loaded. The in-memory view changes at once.
  void set(const std::string& key, Value value);
  void remove(const std::string& key);
  // Moves the value of key, of whatever kind (also one the store does not
  // keep), to asideKey, replacing what asideKey held. False when key holds
  // nothing or the store is not loaded.
  bool setAside(const std::string& key, const std::string& asideKey);

  // Blocks until every write issued so far is on disk (shutdown and tests).
  void flush();

  const std::filesystem::path& path() const { return _file; }

 private:
  struct Shared;
  void adopt(std::map<std::string, Value> values, std::string foreign, std::string problem, bool keepOffFile);
  void persist();

  std::filesystem::path _file;
  bool _loaded = false;
  std::map<std::string, Value> _values;
  std::string _foreign;  // JSON object text of the entries of other kinds
  std::string _problem;
  bool _keepOffFile = false;
  bool _refusalReported = false;
  std::shared_ptr<Shared> _shared;
};

// Writes content to path atomically: a temporary file in the same folder
// (mode 0600), flushed to disk, renamed into place, and the folder flushed.
// Throws std::system_error on failure (the temporary file is removed).
void writeFileAtomically(const std::filesystem::path& path, const std::string& content);

}  // namespace quelt
