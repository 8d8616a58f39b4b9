/*
 * Turns an XML file into a tree of XmlElement values with expat, and reads a Solr schema out of
 * such a tree. While XML_Parse runs, expat calls the three handlers, which share one Reader: a
 * start tag pushes an element on the stack, character data goes to the innermost open element, and
 * an end tag moves the finished element into its parent or, for the outermost, into the root.
 * read_schema then walks that tree twice, first for the types and then for the fields that refer
 * to them.
 */
#include "configset.h"

#include <expat.h>

#include <memory>
#include <stdexcept>

#include <fmt/core.h>

#include "files.h"

namespace testing_support {
namespace {

// The elements from the root to the one being read; the root is the first.
struct Reader {
  // Held by value: an element joins its parent's children only once it is closed, so no pointer
  // into a growing vector is needed.
  std::vector<XmlElement> open;
  std::optional<XmlElement> root;
};

void start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* reader = static_cast<Reader*>(data);
  XmlElement element;
  element.name = name;
  // expat passes names and values alternately and ends the array with a null pointer, hence the
  // step of two.
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) element.attributes[a[0]] = a[1];
  reader->open.push_back(std::move(element));
}

void end_element(void* data, const XML_Char*) {
  auto* reader = static_cast<Reader*>(data);
  // Moved out before pop_back() destroys the slot; expat reports an end only for an element it has
  // started, so the stack is not empty here.
  XmlElement done = std::move(reader->open.back());
  reader->open.pop_back();
  if (reader->open.empty()) {
    reader->root = std::move(done);
  } else {
    reader->open.back().children.push_back(std::move(done));
  }
}

void character_data(void* data, const XML_Char* text, int length) {
  auto* reader = static_cast<Reader*>(data);
  // expat may deliver one run of text in several calls and does not null-terminate it, so the
  // pieces are appended by length. For <a>x<b>y</b>z</a> the text of a becomes "xz".
  if (!reader->open.empty()) reader->open.back().text.append(text, static_cast<std::size_t>(length));
}

// The field's own attribute wins over its type's, and the fallback applies when both are missing
// or empty. With stored="false" on the type, a field without the attribute gets false, and one
// with stored="true" gets true.
bool property(const XmlElement& field, const XmlElement* type, const std::string& name, bool fallback) {
  std::string value = field.attribute(name);
  if (value.empty() && type != nullptr) value = type->attribute(name);
  if (value.empty()) return fallback;
  if (value != "true" && value != "false") {
    throw std::runtime_error(fmt::format("field {}: {} is {}", field.attribute("name"), name, value));
  }
  return value == "true";
}

// The elements at the top of the schema and inside the old <types> and <fields>.
std::vector<const XmlElement*> declarations(const XmlElement& root) {
  // The pointers refer to elements inside `root`, so they are valid only while the caller keeps
  // that tree alive and unchanged.
  std::vector<const XmlElement*> out;
  for (const XmlElement& e : root.children) {
    if (e.name == "types" || e.name == "fields") {
      for (const XmlElement& inner : e.children) out.push_back(&inner);
    } else {
      out.push_back(&e);
    }
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // For "\n id " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2 and
  // the result is "id".
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string XmlElement::attribute(std::string_view key) const {
  auto it = attributes.find(std::string(key));
  return it == attributes.end() ? std::string() : it->second;
}

std::vector<const XmlElement*> XmlElement::all(std::string_view child_name) const {
  std::vector<const XmlElement*> out;
  for (const XmlElement& child : children) {
    if (child.name == child_name) out.push_back(&child);
  }
  return out;
}

XmlElement read_xml(const std::string& path) {
  const std::string content = read_file(path);
  // read_file gives an empty string for a file it cannot read, so an empty file is reported in the
  // same way.
  if (content.empty()) throw std::runtime_error("cannot read " + path);
  // The deleter frees the parser on every way out, including the throws below.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  if (!parser) throw std::runtime_error("XML_ParserCreate failed");
  Reader reader;
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), &start_element, &end_element);
  XML_SetCharacterDataHandler(parser.get(), &character_data);
  // XML_TRUE marks this buffer as the last one, which makes expat report elements left open at its
  // end as an error.
  if (XML_Parse(parser.get(), content.data(), static_cast<int>(content.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    throw std::runtime_error(fmt::format("{}:{}: {}", path, XML_GetCurrentLineNumber(parser.get()),
                                         XML_ErrorString(XML_GetErrorCode(parser.get()))));
  }
  if (!reader.root) throw std::runtime_error(path + ": no root element");
  return std::move(*reader.root);
}

SolrSchema read_schema(const std::string& path) {
  const XmlElement root = read_xml(path);
  if (root.name != "schema") throw std::runtime_error(path + ": the root element is not <schema>");
  std::map<std::string, const XmlElement*> types;
  for (const XmlElement* e : declarations(root)) {
    // Both spellings of the tag are taken; of two types with one name, the later replaces the
    // earlier.
    if (e->name == "fieldType" || e->name == "fieldtype") types[e->attribute("name")] = e;
  }
  SolrSchema schema;
  // A second pass, so that a field may stand before the type it names.
  for (const XmlElement* e : declarations(root)) {
    if (e->name == "uniqueKey") {
      schema.unique_key = trimmed(e->text);
    } else if (e->name == "copyField") {
      schema.copy_fields.emplace_back(e->attribute("source"), e->attribute("dest"));
    } else if (e->name == "field") {
      auto type = types.find(e->attribute("type"));
      // A field whose type is not declared keeps an empty class and takes the fallbacks for
      // whatever it does not set itself.
      const XmlElement* t = type == types.end() ? nullptr : type->second;
      SchemaField f;
      f.name = e->attribute("name");
      f.type_class = t == nullptr ? std::string() : t->attribute("class");
      f.indexed = property(*e, t, "indexed", true);
      f.stored = property(*e, t, "stored", true);
      f.doc_values = property(*e, t, "docValues", false);
      f.multi_valued = property(*e, t, "multiValued", false);
      f.required = property(*e, t, "required", false);
      // Tests for presence, not for content: default="" yields an empty string, while a missing
      // attribute leaves the optional unset.
      if (e->attributes.contains("default")) f.default_value = e->attribute("default");
      schema.fields[f.name] = f;
    }
  }
  return schema;
}

}  // namespace testing_support
