/*
 * Builds the text of a record error by kind: some kinds give the stored reason as it is, others
 * add the path and, for a failed run, which record remains in use.
 */
#include "tesmo/record/record_error.h"

#include <fmt/format.h>

namespace tesmo::record {

std::string RecordError::message() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Unreadable:
    case Kind::Unusable: return why_;
    case Kind::Refused: return fmt::format("refusing {}: {}", path_, why_);
    case Kind::Uncounted:
      return fmt::format("cannot count the documents of dataset {} under {}: {}; the record {} of the last run stays",
                         dataset_, prefix_, why_, path_);
    case Kind::NotReplaced:
      return fmt::format("cannot write the record {}: {}; the next run starts from the record of the last run",
                         path_, why_);
    case Kind::NotRecounted: return fmt::format("cannot write the record {}: {}", path_, why_);
  }
  // Reached only if kind_ holds none of the values listed above.
  return why_;
}

}  // namespace tesmo::record
