// Tests of the model parts of a package and their reading order: by name, and through relationships.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model_text/part_order.hpp"
#include "model_text/relationships.hpp"

namespace ovelund_3mf::detail {
namespace {

// An order comes from the name alone. Digits that fill the space between "object_" and ".model"
// give the number, modulo 2^32, so 4294967297 - 4294967296 = 1. Another .model name under
// 3D/Objects, such as object_2a.model, falls back to 0 instead of being refused.
TEST(ModelPartOrder, Keys) {
  struct Case {
    const char* name;
    // Order 0 and nullopt differ: 0 is a model part, while nullopt means the name does not mark
    // one.
    std::optional<uint32_t> order;
  };
  const Case cases[] = {
      {"3D/3dmodel.model", 0},
      {"3D/Objects/object_2.model", 2},
      {"3D/Objects/object_10.model", 10},
      {"3D/Objects/object_4294967297.model", 1},  // wraps at 32 bits
      {"3D/Objects/object_.model", 0},
      {"3D/Objects/object_2a.model", 0},
      {"3D/Objects/part.model", 0},
      {"3D/Objects/object_2.xml", std::nullopt},
      {"3D/other.model", std::nullopt},
      {"[Content_Types].xml", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelPartOrder(c.name), c.order) << c.name;
}

// A leading slash starts at the package root, otherwise the path starts in the source's folder,
// and the result carries no leading slash. Segments are applied one by one: "x/../../c.model" from
// 3D/3dmodel.model goes through 3D/x, 3D and the root, which gives c.model. A ".." at the root has
// nothing left to remove and gives nullopt, as do empty segments, whether in the middle or at the
// end.
TEST(ResolveTarget, AgainstTheSourcesFolder) {
  struct Case {
    const char* target;
    // An empty source stands for the package itself, so relative targets then start at the root.
    const char* source;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/3D/model.model", "", "3D/model.model"},
      {"3D/model.model", "", "3D/model.model"},
      {"./Models/main.model", "", "Models/main.model"},
      {"/Parts/a.model", "3D/3dmodel.model", "Parts/a.model"},
      {"a.model", "Models/main.model", "Models/a.model"},
      {"Objects/./b.model", "Models/main.model", "Models/Objects/b.model"},
      {"../Parts/a.model", "3D/3dmodel.model", "Parts/a.model"},
      {"x/../../c.model", "3D/3dmodel.model", "c.model"},
      {"my%20part.model", "3D/3dmodel.model", "3D/my%20part.model"},  // kept as written
      {"../a.model", "", std::nullopt},                                // leaves the package
      {"../../a.model", "3D/3dmodel.model", std::nullopt},
      {"", "", std::nullopt},
      {"/", "", std::nullopt},
      {"3D//a.model", "", std::nullopt},
      {"3D/", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveTarget(c.target, c.source), c.name) << c.target << " from " << c.source;
}

constexpr const char* kModelType = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";

// The attributes go in exactly as given, so callers supply the quotes and choose the attribute
// order.
std::string Relationship(const std::string& attributes) { return "<Relationship " + attributes + "/>"; }

// The relationships differ from an accepted one in a single respect each, or vary only its
// spelling: attribute order, quote kind, white space around '=', or an explicit Internal mode.
// RelationshipGroup checks that the element name is matched whole and not as a prefix.
TEST(ModelRelationshipTargets, TakesModelRelationshipsOnly) {
  const std::string model_type = std::string("Type=\"") + kModelType + "\"";
  const std::string text =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
      Relationship("Target=\"/3D/a.model\" Id=\"r0\" " + model_type) +
      Relationship("Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\" "
                   "Target=\"/Metadata/thumbnail.png\"") +
      Relationship("TargetMode=\"External\" Target=\"http://example.com/b.model\" " + model_type) +
      "<Relationship\n\tTarget = 'b.model'\n Type= '" + kModelType + "' ></Relationship>" +
      Relationship("Target=\"../../c.model\" " + model_type) +  // leaves the package
      Relationship("Target=\"/3D/d.model\" TargetMode=\"Internal\" " + model_type) +
      "<RelationshipGroup Target=\"/3D/e.model\" " + model_type + "/>" +
      Relationship(model_type) +  // no target
      "<Relationship Target=\"/3D/f.model\" " + model_type;  // never closed
  // The source's folder is 3D, so the bare b.model becomes 3D/b.model. Targets are expected in
  // text order.
  EXPECT_EQ(ModelRelationshipTargets(text, "3D/3dmodel.model"),
            (std::vector<std::string>{"3D/a.model", "3D/b.model", "3D/d.model"}));
  EXPECT_EQ(ModelRelationshipTargets("", ""), std::vector<std::string>{});
}

// A package's entries as text, for ModelParts to read.
ModelParts PartsOf(const std::map<std::string, std::string>& texts) {
  // The callback holds a reference to the map, so the map must outlive any use of the callback;
  // the test passes maps that live in its case table.
  return ModelParts([&](std::string_view name) -> std::optional<std::string> {
    const auto found = texts.find(std::string(name));
    if (found == texts.end()) return std::nullopt;
    return found->second;
  });
}

// Targets are written unchanged, so a leading slash decides whether one is resolved from the
// package root or from the folder of the part that owns the relationships.
std::string ModelRelationships(const std::vector<std::string>& targets) {
  std::string text = "<Relationships>";
  for (const std::string& target : targets) {
    text += Relationship("Target=\"" + target + "\" Type=\"" + kModelType + "\"");
  }
  return text + "</Relationships>";
}

// The root model "_rels/.rels" names, and the parts its relationships name,
// are model parts of order 0 unless their names give them another; without
// that root the names alone decide.
TEST(ModelParts, FromRelationships) {
  struct Case {
    const char* name;
    // Only relationship entries are listed. The model parts themselves are absent, so an order is
    // expected without their text being there.
    std::map<std::string, std::string> texts;
    std::map<std::string, std::optional<uint32_t>> orders;
  };
  // Only the first model target of "_rels/.rels" becomes the root, which is why second_root.model
  // has no order. The root's own relationships sit in a _rels folder beside it, so
  // Models/main.model leads to Models/_rels/main.model.rels, and Objects/a.model there resolves to
  // Models/Objects/a.model.
  const Case cases[] = {
      {"root under another name",
       {{"_rels/.rels", ModelRelationships({"/3D/model.model"})}},
       {{"3D/model.model", 0}, {"3D/3dmodel.model", 0}, {"3D/other.model", std::nullopt}}},
      {"root and object parts under other names",
       {{"_rels/.rels", ModelRelationships({"/Models/main.model", "/Models/second_root.model"})},
        {"Models/_rels/main.model.rels",
         ModelRelationships({"Objects/a.model", "/Parts/b.model", "/3D/Objects/object_7.model"})}},
       {{"Models/main.model", 0},
        {"Models/Objects/a.model", 0},
        {"Parts/b.model", 0},
        {"3D/Objects/object_7.model", 7},
        {"Models/second_root.model", std::nullopt},
        {"Models/_rels/main.model.rels", std::nullopt}}},
      {"usual names: the relationships add nothing",
       {{"_rels/.rels", ModelRelationships({"/3D/3dmodel.model"})},
        {"3D/_rels/3dmodel.model.rels", ModelRelationships({"/3D/Objects/object_2.model"})}},
       {{"3D/3dmodel.model", 0}, {"3D/Objects/object_2.model", 2}, {"3D/Objects/x.model", 0}, {"3D/x.model", std::nullopt}}},
      {"object parts are read from the root's relationships only",
       {{"_rels/.rels", ModelRelationships({"/3D/model.model"})},
        {"3D/_rels/3dmodel.model.rels", ModelRelationships({"/Parts/a.model"})}},
       {{"3D/model.model", 0}, {"Parts/a.model", std::nullopt}}},
      {"no package relationships", {}, {{"3D/3dmodel.model", 0}, {"3D/model.model", std::nullopt}}},
      {"package relationships without a model",
       {{"_rels/.rels", "<Relationships/>"}, {"3D/_rels/model.model.rels", ModelRelationships({"a.model"})}},
       {{"3D/model.model", std::nullopt}, {"3D/a.model", std::nullopt}}},
  };
  for (const Case& c : cases) {
    const ModelParts parts = PartsOf(c.texts);
    for (const auto& [name, order] : c.orders) EXPECT_EQ(parts.Order(name), order) << c.name << ": " << name;
  }
  // A default-constructed ModelParts is given no texts to read, so it answers from names alone.
  EXPECT_EQ(ModelParts().Order("3D/Objects/object_3.model"), 3u);
  EXPECT_EQ(ModelParts().Order("Models/main.model"), std::nullopt);
}

}  // namespace
}  // namespace ovelund_3mf::detail
