#pragma once
// The configset the project ships for its Solr cores, read back with expat:
// its XML files as element trees, and its schema's fields with the
// properties their types give them.
//
// Failures (a file that cannot be read or is not well-formed XML) throw
// std::runtime_error with expat's message and the line.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

/// The directory of the shipped configset's files, as the source tree holds it.
inline constexpr const char* kShippedConfigset = TESMO_SOURCE_DIR "/share/solr/tesmo/conf";
inline constexpr const char* kShippedSchema = TESMO_SOURCE_DIR "/share/solr/tesmo/conf/managed-schema";

/// An element of an XML document.
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the character data directly inside it
  std::vector<XmlElement> children;

  /// The attribute `key`, empty when it has none.
  std::string attribute(std::string_view key) const;
  /// The children named `child_name`, in document order.
  std::vector<const XmlElement*> all(std::string_view child_name) const;
};

/// The root element of the XML file at `path`.
XmlElement read_xml(const std::string& path);

/// A field of a Solr schema, with the properties of its type where the field
/// sets none (Solr's defaults where neither does).
struct SchemaField {
  std::string name;
  std::string type_class;  // as written, "solr.StrField"
  bool indexed = true;
  bool stored = true;
  bool doc_values = false;
  bool multi_valued = false;
  bool required = false;
  std::optional<std::string> default_value;
};

struct SolrSchema {
  std::string unique_key;
  std::map<std::string, SchemaField> fields;
  std::vector<std::pair<std::string, std::string>> copy_fields;  // source, dest
};

/// The declared fields, unique key and copy fields of the schema file at `path`.
SolrSchema read_schema(const std::string& path);

}  // namespace testing_support
