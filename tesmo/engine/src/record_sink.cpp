#include "tesmo/engine/record_sink.h"

#include <stdexcept>
#include <variant>

#include "tesmo/layout/file_outcome.h"

namespace tesmo::engine {

const layout::MetadataView& ConvertedFile::record() const {
  if (view_ != nullptr) return *view_;
  // A file converted once converts again alike: its attributes stay cached.
  if (!std::holds_alternative<layout::Viewed>(layout::view_file(*dataset_, path_, *scratch_))) {
    throw std::runtime_error("a converted file could not be converted again");
  }
  view_ = scratch_;
  return *view_;
}

}  // namespace tesmo::engine
