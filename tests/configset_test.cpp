// The configset shipped for the files and latest cores: its files are
// well-formed XML, and its solrconfig.xml has what the tool and the README
// rely on. Its schema is checked against the documents in the tests of the
// search document, and every test that starts the bundled server runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "configset.h"

namespace testing_support {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;

TEST(Configset, EveryFileIsWellFormedXml) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kShippedConfigset)) {
    names.push_back(entry.path().filename().string());
    SCOPED_TRACE(names.back());
    EXPECT_NO_THROW(read_xml(entry.path().string()));
  }
  EXPECT_THAT(names, IsSupersetOf({"managed-schema", "solrconfig.xml"}));
}

// The value of a <str>, <bool> or <int> child named `name`, empty when none.
std::string named_value(const XmlElement& list, const std::string& name) {
  for (const XmlElement& child : list.children) {
    if (child.attribute("name") == name) return child.text;
  }
  return {};
}

TEST(Configset, SolrconfigHasWhatTheToolReliesOn) {
  const XmlElement config = read_xml(std::string(kShippedConfigset) + "/solrconfig.xml");
  ASSERT_EQ(config.name, "config");
  ASSERT_EQ(config.all("luceneMatchVersion").size(), 1u);

  // The schema it names is the file beside it.
  ASSERT_EQ(config.all("schemaFactory").size(), 1u);
  const XmlElement& factory = *config.all("schemaFactory")[0];
  EXPECT_EQ(factory.attribute("class"), "ManagedIndexSchemaFactory");
  const std::string schema_name = named_value(factory, "managedSchemaResourceName");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::string(kShippedConfigset) + "/" + schema_name))
      << schema_name;

  // Updates sent without a commit survive a restart (the update log), and
  // only the tool's own commits change what searches see.
  ASSERT_EQ(config.all("updateHandler").size(), 1u);
  const XmlElement& update = *config.all("updateHandler")[0];
  EXPECT_EQ(update.all("updateLog").size(), 1u);
  ASSERT_EQ(update.all("autoCommit").size(), 1u);
  ASSERT_EQ(update.all("autoCommit")[0]->all("openSearcher").size(), 1u);
  EXPECT_EQ(update.all("autoCommit")[0]->all("openSearcher")[0]->text, "false");
  ASSERT_EQ(config.all("query").size(), 1u);
  ASSERT_EQ(config.all("query")[0]->all("maxWarmingSearchers").size(), 1u);
  EXPECT_EQ(config.all("query")[0]->all("maxWarmingSearchers")[0]->text, "2");

  std::set<std::string> handlers;
  for (const XmlElement* h : config.all("requestHandler")) handlers.insert(h->attribute("name"));
  EXPECT_THAT(handlers, IsSupersetOf({"/select", "/update", "/update/json/docs", "/admin/ping", "/replication"}));

  // The default search field of /select is the schema's catch-all field,
  // which the copy fields fill.
  std::string df;
  for (const XmlElement* init : config.all("initParams")) {
    if (init->attribute("path").find("/select") == std::string::npos) continue;
    for (const XmlElement* defaults : init->all("lst")) df = named_value(*defaults, "df");
  }
  ASSERT_EQ(df, "_text_");
  const SolrSchema schema = read_schema(kShippedSchema);
  ASSERT_TRUE(schema.fields.contains(df));
  EXPECT_TRUE(schema.fields.at(df).multi_valued);
  EXPECT_EQ(schema.fields.at(df).type_class, "solr.TextField");
  std::set<std::string> copied;
  for (const auto& [source, dest] : schema.copy_fields) {
    if (dest == df) copied.insert(source);
  }
  EXPECT_THAT(copied, Contains("file"));
  EXPECT_THAT(copied, Contains("model"));
}

}  // namespace
}  // namespace testing_support
