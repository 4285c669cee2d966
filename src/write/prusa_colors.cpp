// Colour as PrusaSlicer prints it: an extruder per distinct colour, per object or painted per triangle.
#include "write/prusa_colors.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/color_index.hpp"
#include "format/prusa_project.hpp"
#include "ovelund_3mf/errors.hpp"
#include "serialize/text.hpp"

namespace ovelund_3mf::detail {
namespace {

// The colours of every property group, by id: colour groups, and the display
// colours of base material groups.
using GroupColors = std::unordered_map<uint32_t, std::vector<Color>>;

// A repeated id keeps its first entry, because emplace does not overwrite; colour groups go in
// first and so win over base material groups.
GroupColors ColorsOfGroups(const Document& doc) {
  GroupColors groups;
  for (const ColorGroup& g : doc.color_groups) groups.emplace(g.id, g.colors);
  for (const BaseMaterialGroup& g : doc.base_material_groups) {
    std::vector<Color> colors;
    for (const BaseMaterial& m : g.materials) colors.push_back(m.display_color);
    groups.emplace(g.id, std::move(colors));
  }
  return groups;
}

// Numbers colours by first use, from 1.
class ExtruderNumbers {
 public:
  uint8_t Of(const Color& color) {
    // The count before insertion plus one is the next number: 1 for the first colour, 2 for the
    // second. A colour seen before keeps its number. 0 is never given out, which leaves it to mean
    // no colour.
    const auto [it, added] = numbers_.try_emplace(PackedRgba(color), numbers_.size() + 1);
    // Checked before the cast below narrows the number to a byte.
    if (added && it->second > kMaxPaintedExtruder) {
      throw InputError("slicer_colors PrusaSlicer: the document has more than " +
                       std::to_string(kMaxPaintedExtruder) +
                       " colours, and PrusaSlicer prints with at most " +
                       std::to_string(kMaxPaintedExtruder) + " extruders; reduce the colours");
    }
    return static_cast<uint8_t>(it->second);
  }
  bool any() const { return !numbers_.empty(); }

 private:
  std::unordered_map<uint32_t, size_t> numbers_;
};

// The result points into `groups`, which must outlive it; null stands for an unknown group or an
// index past its end.
const Color* ColorAt(const GroupColors& groups, uint32_t pid, uint32_t index) {
  const auto group = groups.find(pid);
  if (group == groups.end() || index >= group->second.size()) return nullptr;
  return &group->second[index];
}

// The colour of a triangle coloured per corner: the one most corners have.
const Color* TriangleColor(const GroupColors& groups, const TriangleProperty& p) {
  const Color* c1 = ColorAt(groups, p.pid, p.p1);
  const Color* c2 = ColorAt(groups, p.pid, p.p2);
  const Color* c3 = ColorAt(groups, p.pid, p.p3);
  // With a corner unresolved there is no vote: the first corner decides, and if that is the
  // missing one the triangle has no colour.
  if (c1 == nullptr || c2 == nullptr || c3 == nullptr) return c1;
  // Red, blue, blue gives blue; three different colours give the first corner's.
  return (*c1 == *c2 || *c1 == *c3) ? c1 : (*c2 == *c3 ? c2 : c1);
}

// The extruder of each triangle of `object` (none: the object has no colour).
std::vector<uint8_t> TriangleExtruders(const Object& object, const GroupColors& groups,
                                       ExtruderNumbers& numbers) {
  const MeshView& mesh = object.mesh;
  // Triangle properties, once present, replace the object's own: a triangle whose colour is not
  // found stays 0 and does not fall back to object.pid. They are indexed by triangle, so there
  // must be one for each.
  if (!mesh.triangle_properties.empty()) {
    std::vector<uint8_t> extruders(mesh.triangles.size(), 0);
    for (size_t t = 0; t < extruders.size(); ++t) {
      if (const Color* color = TriangleColor(groups, mesh.triangle_properties[t])) extruders[t] = numbers.Of(*color);
    }
    return extruders;
  }
  if (!object.pid) return {};
  const Color* color = ColorAt(groups, *object.pid, object.pindex.value_or(0));
  if (color == nullptr) return {};
  return std::vector<uint8_t>(mesh.triangles.size(), numbers.Of(*color));
}

// Only the value is escaped; type, key and indent must already be fit for XML.
void AppendConfigMetadata(std::string& out, const char* indent, const char* type, const char* key,
                          const std::string& value) {
  out.append(indent).append("<metadata type=\"").append(type).append("\" key=\"").append(key);
  out.append("\" value=\"").append(EscapeXml(value)).append("\"/>\n");
}

void AppendConfigObject(std::string& out, const Object& object, size_t instances, uint8_t extruder) {
  out.append(" <object id=\"").append(std::to_string(object.id));
  out.append("\" instances_count=\"").append(std::to_string(instances)).append("\">\n");
  if (!object.name.empty()) AppendConfigMetadata(out, "  ", "object", "name", object.name);
  if (extruder != 0) AppendConfigMetadata(out, "  ", "object", "extruder", std::to_string(extruder));
  out.append("  <volume firstid=\"0\" lastid=\"");
  // The last id is inclusive, so 12 triangles give 0 to 11. The mesh must not be empty, or the
  // subtraction would wrap; PlanPrusaColors skips such objects.
  out.append(std::to_string(object.mesh.triangles.size() - 1)).append("\">\n");
  if (!object.name.empty()) AppendConfigMetadata(out, "   ", "volume", "name", object.name);
  AppendConfigMetadata(out, "   ", "volume", "volume_type", "ModelPart");
  out.append("  </volume>\n </object>\n");
}

bool SamePartName(const std::string& path, std::string_view wanted) {
  std::string name = path;
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.erase(0, 1);
  // The sizes are compared first because std::equal takes its length from `name` alone.
  return name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
           // tolower is undefined for negative char values, hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

void CheckPrusaLayout(const Document& doc) {
  if (doc.production.enabled) {
    throw InputError("slicer_colors PrusaSlicer needs the whole model in one part; it cannot be "
                     "combined with the Production Extension split");
  }
  for (const CustomPart& part : doc.custom_parts) {
    if (SamePartName(part.path_in_zip, kSlic3rModelConfigPath)) {
      throw InputError("Custom part \"" + part.path_in_zip + "\" is where slicer_colors PrusaSlicer "
                       "writes its settings; remove it or turn slicer_colors off");
    }
  }
}

}  // namespace

std::optional<PrusaColors> PlanPrusaColors(const Document& doc) {
  CheckPrusaLayout(doc);
  const GroupColors groups = ColorsOfGroups(doc);
  ExtruderNumbers numbers;
  PrusaColors plan;
  std::vector<uint8_t> object_extruders(doc.objects.size(), 0);
  for (size_t i = 0; i < doc.objects.size(); ++i) {
    std::vector<uint8_t> extruders = TriangleExtruders(doc.objects[i], groups, numbers);
    // The first coloured triangle sets the object's extruder; with none it stays 0.
    const auto first = std::find_if(extruders.begin(), extruders.end(), [](uint8_t e) { return e != 0; });
    if (first != extruders.end()) object_extruders[i] = *first;
    const uint8_t own = object_extruders[i];
    // Uncoloured triangles do not break the match, so an object with no colour at all counts as
    // one colour too.
    const bool one_colour =
        std::all_of(extruders.begin(), extruders.end(), [own](uint8_t e) { return e == own || e == 0; });
    if (one_colour) extruders.clear();
    // With own extruder 2, the list 2, 3, 0, 2 becomes 0, 3, 0, 0.
    for (uint8_t& e : extruders) e = e == own ? 0 : e;  // the object's own extruder needs no paint
    // Pushed for every object, even with an empty list, so that painting stays in step with
    // doc.objects.
    plan.project.painting.push_back(std::move(extruders));
  }
  // Known only after every object has been numbered.
  if (!numbers.any()) return std::nullopt;
  std::unordered_map<uint32_t, size_t> instances;
  for (const BuildItem& item : doc.build_items) ++instances[item.object_id];
  std::string config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
  for (size_t i = 0; i < doc.objects.size(); ++i) {
    const Object& object = doc.objects[i];
    if (object.mesh.triangles.empty()) continue;
    // An object that no build item names gets a count of 0 from the map.
    AppendConfigObject(config, object, instances[object.id], object_extruders[i]);
  }
  config += "</config>\n";
  plan.settings_part = {std::string(kSlic3rModelConfigPath), std::string(kSlic3rSettingsContentType),
                        {config.begin(), config.end()}};
  return plan;
}

}  // namespace ovelund_3mf::detail
