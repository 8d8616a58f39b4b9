#include "tesmo/ingest/file_outcome.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "tesmo/log.h"
#include "utf8.h"

namespace tesmo::ingest {

namespace {

// Most paths are plain ASCII, which is valid UTF-8 without a closer look.
bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

std::string debug_path(std::string_view path) {
  std::string out = "\"";
  std::size_t chunk_start = 0;
  auto flush_chunk = [&](std::size_t end) {
    if (end > chunk_start) {
      const std::string quoted = log::debug_str(path.substr(chunk_start, end - chunk_start));
      out.append(quoted, 1, quoted.size() - 2);
    }
  };
  const auto length = static_cast<int32_t>(std::min<std::size_t>(path.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(path.data(), i, length, c);
    if (c < 0) {
      flush_chunk(static_cast<std::size_t>(start));
      for (int32_t j = start; j < i; ++j) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[static_cast<size_t>(j)]));
      }
      chunk_start = static_cast<std::size_t>(i);
    }
  }
  flush_chunk(static_cast<std::size_t>(length));
  out += '"';
  return out;
}

SkipReason skip_reason_of(const MetadataError& error) {
  switch (error.kind) {
    case MetadataError::Kind::NonUtf8Path: return SkipReason::NonUtf8Path;
    case MetadataError::Kind::InvalidTimeRange: return SkipReason::InvalidTimeRange;
    case MetadataError::Kind::ExtractMetadata: return SkipReason::NetcdfAttributes;
    case MetadataError::Kind::AbsolutePath:
    case MetadataError::Kind::InvalidDrsFile:
    case MetadataError::Kind::PrefixMismatch:
    case MetadataError::Kind::CmorPath:
    case MetadataError::Kind::EsgfPath:
    case MetadataError::Kind::Cmip6Path:
    case MetadataError::Kind::CordexPath:
    case MetadataError::Kind::CustomLayout:
    case MetadataError::Kind::NotCached: break;
  }
  return SkipReason::InvalidDrsPath;
}

FileRecord file_record(const Dataset& dataset, std::string_view path, AttributeFiles files) {
  const bool utf8 = is_ascii(path) || utf8::is_valid(path);
  // One named result, built in place and returned on every path.
  FileRecord record{utf8 ? dataset.metadata_from_path(path, files)
                         : tl::make_unexpected(MetadataError{MetadataError::Kind::NonUtf8Path, {}}),
                    std::nullopt};
  if (!utf8) {
    record.skip = FileSkip{SkipReason::NonUtf8Path,
                           fmt::format("{} not a valid drs file, has non UTF8 characters in path:\n{}",
                                       utf8::lossy(path), debug_path(path)),
                           {}};
  } else if (!record.metadata && record.metadata.error().kind == MetadataError::Kind::NotCached) {
    record.skip = FileSkip{};
    record.skip->not_cached = true;
  } else if (!record.metadata) {
    const MetadataError& error = record.metadata.error();
    record.skip =
        FileSkip{skip_reason_of(error),
                 fmt::format("{} not a valid drs file, skipping:\n{}", path, error.message()),
                 error.cause};
  }
  return record;
}

std::string solr_document(const Metadata& record, std::string_view dataset_name) {
  std::string json;
  // The document repeats the path and its components, plus about 200 bytes
  // of keys and time range: room for that avoids a reallocation.
  json.reserve(2 * record.path.size() + 256);
  record.append_solr_json(json, dataset_name);
  return json;
}

tl::expected<FileDocument, FileSkip> file_outcome(const Dataset& dataset, std::string_view path) {
  FileRecord record = file_record(dataset, path);
  if (record.skip) return tl::make_unexpected(std::move(*record.skip));
  FileDocument document{std::move(*record.metadata), {}};
  document.json = solr_document(document.metadata, dataset.name);
  return document;
}

}  // namespace tesmo::ingest
