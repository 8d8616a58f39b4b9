#pragma once
// Why a state record could not be read, used or written.

#include <string>
#include <utility>

namespace tesmo::record {

/// Made by one constructor per kind; message() renders every kind's text.
class RecordError {
 public:
  enum class Kind {
    Missing,       // there is no record
    Refused,       // not a regular file of this user: a link, a FIFO, another user's file
    Unreadable,    // it cannot be read, or it is not a whole record of this program
    Unusable,      // the state directory or the lock cannot be opened, or another run holds it
    Uncounted,     // saving: the cores could not be counted; the last run's record stays
    NotReplaced,   // saving: the new record could not be written; the last run's stays
    NotRecounted,  // recounting: the record with the new counts could not be written
  };

  /// `why`: "cannot open it: {system error}".
  static RecordError missing(std::string why) { return RecordError(Kind::Missing, std::move(why)); }
  /// `path` (the entry refused) and why: "it is a symbolic link, not a
  /// regular file", "it is owned by user {uid}, not by the user running this
  /// program ({uid})".
  static RecordError refused(std::string path, std::string why) {
    return RecordError(Kind::Refused, std::move(why), std::move(path));
  }
  /// What is wrong, without the path ("cannot read it: ...", "line 12:
  /// ...", "the checksum does not match its content").
  static RecordError unreadable(std::string why) { return RecordError(Kind::Unreadable, std::move(why)); }
  /// The whole text: "cannot open the state directory {path}: {error}",
  /// "another run is using the record {path}", "cannot lock {path}: ...".
  static RecordError unusable(std::string text) { return RecordError(Kind::Unusable, std::move(text)); }
  /// The documents of `dataset` under `prefix` could not be counted; `record`
  /// is the path of the record that stays.
  static RecordError uncounted(std::string dataset, std::string prefix, std::string why,
                               std::string record) {
    return RecordError(Kind::Uncounted, std::move(why), std::move(record), std::move(dataset),
                       std::move(prefix));
  }
  static RecordError not_replaced(std::string record, std::string why) {
    return RecordError(Kind::NotReplaced, std::move(why), std::move(record));
  }
  static RecordError not_recounted(std::string record, std::string why) {
    return RecordError(Kind::NotRecounted, std::move(why), std::move(record));
  }

  Kind kind() const { return kind_; }
  /// Missing, Unreadable, Unusable: the text given. Refused: "refusing
  /// {path}: {why}". Uncounted: "cannot count the documents of dataset {d}
  /// under {prefix}: {why}; the record {path} of the last run stays".
  /// NotReplaced: "cannot write the record {path}: {why}; the next run
  /// starts from the record of the last run". NotRecounted: "cannot write
  /// the record {path}: {why}".
  std::string message() const;

 private:
  RecordError(Kind kind, std::string why, std::string path = {}, std::string dataset = {},
              std::string prefix = {})
      : kind_(kind),
        why_(std::move(why)),
        path_(std::move(path)),
        dataset_(std::move(dataset)),
        prefix_(std::move(prefix)) {}

  Kind kind_;
  std::string why_;
  std::string path_;     // the record or the entry refused
  std::string dataset_;  // Uncounted
  std::string prefix_;   // Uncounted
};

}  // namespace tesmo::record
