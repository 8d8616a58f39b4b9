// Decoding of Solr's answers to searches: SearchResponse and cursor pages.
//
// For SearchResponse every field of the records is required and keys the records do not name
// are ignored. A record may also come as a JSON array that holds its fields
// in declaration order. Errors name what was expected, where (as a path such
// as response.docs[3].file) and show the start of the body, so that whatever
// Solr put there reaches the user.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "solr_detail.h"
#include "solr/solr.h"

namespace tesmo::solr {

namespace {

using Json = nlohmann::json;

// What a JSON value is, for "found ..." in error texts.
std::string describe(const Json& value) {
  // Scalars are shown with their value, while objects and arrays are named by kind only, so that a
  // large subtree cannot flood the message.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", detail::body_preview(value.dump()));
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      // dump() keeps the fraction of a whole float: 3.0 appears as `3.0`, which explains why it
      // was refused where an integer was expected.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    default:
      return "an unexpected value";
  }
}

// Thrown inside this file only, caught in decode_search_response.
struct DecodeError {
  // Already holds the place of the error; decode_search_response adds the start of the body.
  std::string text;
};

std::string where(const std::string& path) { return path.empty() ? "the top level" : path; }

// Being noreturn, it lets the decoders below end in a call to it without a return value after it.
[[noreturn]] void fail(const std::string& path, const std::string& text) {
  throw DecodeError{fmt::format("{} at {}", text, where(path))};
}

// A record with named fields, given as an object or as an array of its fields.
class Record {
 public:
  // Checks the shape once, for all later reads. An array must have exactly `field_count` elements,
  // which is what lets field() index it without a bounds check; an object's missing keys show only
  // when field() looks for them. `value` is kept by reference and must outlive the record.
  Record(const Json& value, std::string path, const char* name, size_t field_count)
      : value_(value), path_(std::move(path)), name_(name) {
    if (value.is_array()) {
      if (value.size() != field_count) {
        fail(path_, fmt::format("invalid length {}, expected struct {} with {} elements",
                                value.size(), name, field_count));
      }
    } else if (!value.is_object()) {
      fail(path_, fmt::format("invalid type: {}, expected struct {}", describe(value), name));
    }
  }

  /// The field named `key`, the `index`th of the record.
  const Json& field(const char* key, size_t index, std::string& path) const {
    // The path names the key even when the record is an array, so both forms give the same error
    // text. A missing field is reported at the record's own path instead, since the field itself
    // has no place in the body.
    path = path_.empty() ? key : fmt::format("{}.{}", path_, key);
    if (value_.is_array()) return value_[index];
    const auto it = value_.find(key);
    if (it == value_.end()) fail(path_, fmt::format("missing field `{}` in struct {}", key, name_));
    return *it;
  }

  /// The field named `key`, the `index`th of the record, as `decode` reads it.
  template <class Decode>
  auto get(const char* key, size_t index, Decode decode) const {
    // Filled by field() and handed on to `decode`, so that an error deeper down carries the whole
    // path, such as response.docs[3].file.
    std::string path;
    const Json& value = field(key, index, path);
    return decode(value, path);
  }

 private:
  // Not owned: it refers into the tree that decode_search_response keeps as `root`.
  const Json& value_;
  std::string path_;
  const char* name_;
};

int32_t to_i32(const Json& value, const std::string& path) {
  if (value.is_number_integer()) {
    // The parser stores non-negative integers as unsigned and negative ones as signed, and
    // is_number_integer() is true for both. The unsigned ones must be compared as uint64_t: read
    // as int64_t, 18446744073709551615 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
      const auto n = value.get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return static_cast<int32_t>(n);
      }
      fail(path, fmt::format("invalid value: integer `{}`, expected a signed 32-bit integer", n));
    }
    // Negative numbers from the parser arrive here: -2147483648 is accepted, -2147483649 is not.
    const auto n = value.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(n);
    }
    fail(path, fmt::format("invalid value: integer `{}`, expected a signed 32-bit integer", n));
  }
  // Floats end here too, even whole ones such as 1.0.
  fail(path, fmt::format("invalid type: {}, expected a signed 32-bit integer", describe(value)));
}

uint64_t to_u64(const Json& value, const std::string& path) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Only signed integers are left at this point, which from the parser means negative ones. A
  // number too large for 64 bits is parsed as a float and so fails below as an invalid type.
  if (value.is_number_integer()) {
    fail(path, fmt::format("invalid value: integer `{}`, expected an unsigned 64-bit integer",
                           value.get<int64_t>()));
  }
  fail(path,
       fmt::format("invalid type: {}, expected an unsigned 64-bit integer", describe(value)));
}

std::string to_string(const Json& value, const std::string& path) {
  if (!value.is_string()) {
    fail(path, fmt::format("invalid type: {}, expected a string", describe(value)));
  }
  return value.get<std::string>();
}

std::map<std::string, std::string> to_params(const Json& value, const std::string& path) {
  if (!value.is_object()) {
    fail(path, fmt::format("invalid type: {}, expected a map", describe(value)));
  }
  std::map<std::string, std::string> params;
  for (const auto& [key, entry] : value.items()) {
    // Each value must be a string: a single number or array among the parameters fails the
    // decoding of the whole answer, with the parameter's key in the path.
    params.emplace(key, to_string(entry, fmt::format("{}.{}", path, key)));
  }
  return params;
}

ResponseHeader to_header(const Json& value, const std::string& at) {
  const Record record(value, at, "ResponseHeader", 2);
  // The indices follow the order of the fields in the array form, and their number must match the
  // count given to the record. Braced initialisers are evaluated from left to right, so with
  // several bad fields the first one is reported.
  return ResponseHeader{record.get("status", 0, to_i32), record.get("params", 1, to_params)};
}

FileDocument to_document(const Json& value, const std::string& at) {
  const Record record(value, at, "FileDocument", 2);
  return FileDocument{record.get("file", 0, to_string), record.get("creation_time", 1, to_string)};
}

std::vector<FileDocument> to_documents(const Json& value, const std::string& path) {
  if (!value.is_array()) {
    fail(path, fmt::format("invalid type: {}, expected a sequence", describe(value)));
  }
  std::vector<FileDocument> docs;
  docs.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // The index becomes part of the path: the fourth document of response.docs is decoded at
    // response.docs[3].
    docs.push_back(to_document(value[i], fmt::format("{}[{}]", path, i)));
  }
  return docs;
}

SearchResponseBody to_body(const Json& value, const std::string& at) {
  const Record record(value, at, "SearchResponseBody", 3);
  return SearchResponseBody{record.get("numFound", 0, to_u64), record.get("start", 1, to_i32),
                            record.get("docs", 2, to_documents)};
}

// A field value of a cursor page as text: a one-element array (what a
// schemaless Solr returns for every field) gives its element.
std::string field_text(const nlohmann::json& value) {
  // A pointer, so that it can move on to the array's element without copying it.
  const nlohmann::json* v = &value;
  if (v->is_array()) {
    // An empty array has no front() and counts as an empty text. Of several elements only the
    // first is used: ["a","b"] gives "a".
    if (v->empty()) return {};
    v = &v->front();
  }
  // Strings are taken directly because dump() would add quotes and escapes.
  if (v->is_string()) return v->get<std::string>();
  if (v->is_null() || v->is_object() || v->is_array()) return {};
  // Numbers and booleans remain, written as in JSON: 42 gives "42", true gives "true".
  return v->dump();
}

}  // namespace

std::string_view detail::json_error_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

tl::expected<SearchResponse, std::string> decode_search_response(std::string_view json) {
  const auto with_body = [json](std::string_view text) {
    return fmt::format("invalid search response: {} (the body begins: {})", text,
                       detail::body_preview(json));
  };
  // Declared outside both try blocks because the records decoded in the second one refer into it.
  Json root;
  try {
    root = Json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::exception& error) {
    return tl::unexpected(with_body(detail::json_error_text(error.what())));
  }
  try {
    // The top level follows the same rule as any record, so a two-element array of header and body
    // is accepted as well.
    const Record record(root, "", "SearchResponse", 2);
    return SearchResponse{record.get("responseHeader", 0, to_header),
                          record.get("response", 1, to_body)};
  } catch (const DecodeError& error) {
    return tl::unexpected(with_body(error.text));
  }
}

// Gives one row per document, with the texts in the order of `fields`. Unlike
// decode_search_response it checks by hand and returns at the first mismatch; one document that is
// not an object fails the whole page.
tl::expected<CursorPage, std::string> decode_cursor_page(std::string_view json,
                                                         const std::vector<std::string>& fields) {
  const auto invalid = [&](std::string_view what) {
    return tl::unexpected(fmt::format("error decoding a page of documents: {} (the body begins: {})",
                                      what, detail::body_preview(json)));
  };
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::exception& error) {
    return invalid(error.what());
  }
  if (!root.is_object()) return invalid("expected a JSON object");
  const auto next = root.find("nextCursorMark");
  if (next == root.end() || !next->is_string()) return invalid("expected the string nextCursorMark");
  const auto response = root.find("response");
  if (response == root.end() || !response->is_object()) return invalid("expected the object response");
  const auto docs = response->find("docs");
  if (docs == response->end() || !docs->is_array()) return invalid("expected the array response.docs");

  CursorPage page;
  page.next_cursor = next->get<std::string>();
  const auto found = response->find("numFound");
  // Refuses negative numbers and floats as well as other types.
  if (found == response->end() || !found->is_number_unsigned()) {
    return invalid("expected the unsigned number response.numFound");
  }
  page.num_found = found->get<uint64_t>();
  page.docs.reserve(docs->size());
  for (const auto& doc : *docs) {
    if (!doc.is_object()) return invalid("expected documents as objects");
    std::vector<std::string>& row = page.docs.emplace_back();
    row.reserve(fields.size());
    for (const std::string& field : fields) {
      const auto value = doc.find(field);
      // An absent field still takes its place as an empty text, so that row[i] belongs to
      // fields[i]. The caller cannot tell it from a field that is null or empty.
      row.push_back(value == doc.end() ? std::string() : field_text(*value));
    }
  }
  return page;
}

}  // namespace tesmo::solr

namespace tesmo::solr {

// Reads the count of hits, the `file` of each document and, when `facet_field` is set, that
// field's values with their counts. The count is required, while the documents are read leniently.
tl::expected<Selection, std::string> decode_selection(std::string_view json,
                                                      const std::optional<std::string>& facet_field) {
  const auto invalid = [&](std::string_view what) {
    return tl::unexpected(fmt::format("error decoding a search answer: {} (the body begins: {})",
                                      what, detail::body_preview(json)));
  };
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::exception& error) {
    return invalid(detail::json_error_text(error.what()));
  }
  if (!root.is_object()) return invalid("expected a JSON object");
  const auto response = root.find("response");
  if (response == root.end() || !response->is_object()) return invalid("expected the object response");
  const auto found = response->find("numFound");
  if (found == response->end() || !found->is_number_unsigned()) {
    return invalid("expected the unsigned number response.numFound");
  }
  Selection selection;
  selection.num_found = found->get<uint64_t>();
  // Missing docs are no error, and entries that are not objects or have no `file` are skipped, so
  // `files` may be shorter than the list of documents.
  if (const auto docs = response->find("docs"); docs != response->end() && docs->is_array()) {
    for (const auto& doc : *docs) {
      if (!doc.is_object()) continue;
      if (const auto file = doc.find("file"); file != doc.end()) {
        selection.files.push_back(field_text(*file));
      }
    }
  }
  if (!facet_field) return selection;
  const auto counts = root.find("facet_counts");
  if (counts == root.end() || !counts->is_object()) return invalid("expected the object facet_counts");
  const auto fields = counts->find("facet_fields");
  if (fields == counts->end() || !fields->is_object()) {
    return invalid("expected the object facet_counts.facet_fields");
  }
  const auto values = fields->find(*facet_field);
  // Facets without an entry for this field mean no values, not a failure; a missing facet_counts
  // or facet_fields was refused above.
  if (values == fields->end()) return selection;
  // Solr's default writes the counts flat ("a",3,"b",1); json.nl=map or
  // arrarr write an object or pairs.
  const auto add = [&selection](const nlohmann::json& value, const nlohmann::json& count) {
    if (!count.is_number_unsigned()) return false;
    selection.facets.push_back({field_text(value), count.get<uint64_t>()});
    return true;
  };
  if (values->is_object()) {
    // The library's object is sorted by key, so in this form the facets come out in the order of
    // their values, not in the order Solr wrote them.
    for (const auto& [value, count] : values->items()) {
      if (!add(value, count)) return invalid("expected facet counts as numbers");
    }
  } else if (values->is_array()) {
    // Takes a pair as one element and a flat value together with the count after it, advancing `i`
    // once more for the latter. For ["a",3,"b",1], i = 0 reads "a" and 3, then i = 2 reads "b" and
    // 1. In ["a",3,"b"] the last value has no count, which is an error.
    for (std::size_t i = 0; i < values->size(); ++i) {
      const auto& item = (*values)[i];
      const bool ok = item.is_array() && item.size() == 2 ? add(item[0], item[1])
                      : i + 1 < values->size()            ? add(item, (*values)[++i])
                                                          : false;
      if (!ok) return invalid("expected facet counts as numbers");
    }
  } else {
    return invalid("expected facet values as an array");
  }
  return selection;
}

}  // namespace tesmo::solr
