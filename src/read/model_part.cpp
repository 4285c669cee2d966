// One model part of a package read into records: resources, build and settings.
#include "read/model_part.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "format/model_keywords.hpp"
#include "format/xml_names.hpp"
#include "model_text/tag_text.hpp"
#include "core/worker_team.hpp"
#include "read/mesh_lists.hpp"
#include "read/value_text.hpp"
#include "read/xml_pull.hpp"

namespace ovelund_3mf::detail {
namespace {

using Event = XmlPull::Event;

// The namespaces whose elements and attributes are read.
enum class Space { Core, Material, Production, Other };

Space SpaceOf(std::string_view uri) {
  if (uri == kCoreNs) return Space::Core;
  if (uri == kMaterialNs) return Space::Material;
  if (uri == kProductionNs) return Space::Production;
  return Space::Other;
}

struct QName {
  Space space;
  std::string_view local;
};

// Where the end tag "</name>" first starts in text[from...]. The search runs
// on the name's last byte, which the items of a list ("vertices",
// "triangles": 's') do not hold, so that it is not stopped at every item.
std::optional<size_t> FindEndTag(std::string_view text, size_t from, std::string_view name) {
  const size_t tag = name.size() + 3;  // "</" name ">"
  const char last = name.back();
  size_t at = from + tag - 2;  // the earliest place of the name's last byte
  while (at < text.size()) {
    const void* hit = std::memchr(text.data() + at, last, text.size() - at);
    if (hit == nullptr) return std::nullopt;
    at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    const size_t begin = at + 2 - tag;
    if (at + 1 < text.size() && text[at + 1] == '>' && text[begin] == '<' && text[begin + 1] == '/' &&
        text.substr(begin + 2, name.size()) == name) {
      return begin;
    }
    ++at;
  }
  return std::nullopt;
}

class ModelPartReader {
 public:
  ModelPartReader(std::string_view text, std::string_view part) : xml_(text, part) { out_.name = part; }

  ModelPart Read() {
    if (xml_.Next() != Event::Start) xml_.Fail("the part has no root element");
    ReadRootTag();
    ForEachChild([&](QName child) {
      if (child.space != Space::Core) return false;
      if (child.local == "metadata") {
        AddMetadata(out_.metadata);
      } else if (child.local == "resources") {
        ReadResources();
      } else if (child.local == "build") {
        ReadBuild();
      } else {
        return false;
      }
      return true;
    });
    if (xml_.Next() != Event::Eof) xml_.Fail("text after the root element");
    for (ReadObject& read : out_.objects) DropPropertiesOfUnreadResources(read);
    return std::move(out_);
  }

 private:
  // Calls `read` for each child element of the current one (whose Start was
  // just read); `read` returns false for elements it does not read, which
  // are then passed over whole. Consumes the current element's end tag.
  template <class Read>
  void ForEachChild(Read read) {
    const size_t depth = xml_.depth();
    while (true) {
      const Event event = xml_.Next();
      if (event == Event::End && xml_.depth() == depth) return;
      if (event != Event::Start) continue;
      const size_t scope = EnterScope();
      if (!read(Resolve(xml_.name()))) xml_.SkipElement();
      LeaveScope(scope);
    }
  }

  // Applies the namespace declarations of the current start tag to it and
  // its content; returns where LeaveScope restores the bindings before them.
  size_t EnterScope() {
    const size_t scope = shadowed_.size();
    for (const XmlAttribute& attribute : xml_.attributes()) {
      if (!DeclaresNamespace(attribute.name)) continue;
      const Space space = SpaceOf(XmlUnescape(attribute.raw_value, xml_));
      if (attribute.name.size() == 5) {
        shadowed_.push_back({{}, std::nullopt, default_space_});
        default_space_ = space;
      } else {
        const std::string_view prefix = attribute.name.substr(6);
        const auto bound = prefixes_.find(prefix);
        shadowed_.push_back({prefix, bound == prefixes_.end() ? std::nullopt : std::optional(bound->second), default_space_});
        prefixes_[prefix] = Declared{space, kDeclaredBelowTheRoot};
      }
    }
    return scope;
  }

  void LeaveScope(size_t scope) {
    while (shadowed_.size() > scope) {
      const Shadowed& binding = shadowed_.back();
      default_space_ = binding.default_space;
      if (!binding.prefix.empty()) {
        if (binding.declared) {
          prefixes_[binding.prefix] = *binding.declared;
        } else {
          prefixes_.erase(binding.prefix);
        }
      }
      shadowed_.pop_back();
    }
  }

  QName Resolve(std::string_view qualified) const {
    const size_t colon = qualified.find(':');
    if (colon == std::string_view::npos) return {default_space_, qualified};
    const std::string_view prefix = qualified.substr(0, colon);
    const auto declared = prefixes_.find(prefix);
    return {declared == prefixes_.end() ? Space::Other : declared->second.space, qualified.substr(colon + 1)};
  }

  // The value of an attribute in namespace `space` (unprefixed attributes
  // are core attributes), or nullptr.
  const XmlAttribute* Attribute(Space space, std::string_view local) const {
    for (const XmlAttribute& attribute : xml_.attributes()) {
      const size_t colon = attribute.name.find(':');
      if (colon == std::string_view::npos) {
        if (space == Space::Core && attribute.name == local) return &attribute;
        continue;
      }
      if (attribute.name.substr(colon + 1) != local) continue;
      const QName name = Resolve(attribute.name);
      if (name.space == space) return &attribute;
    }
    return nullptr;
  }
  const XmlAttribute* Attribute(std::string_view local) const { return Attribute(Space::Core, local); }

  std::string Element() const { return std::string("<").append(xml_.name()).append(">"); }

  std::string Text(const XmlAttribute* attribute) const {
    return attribute == nullptr ? std::string() : XmlUnescape(attribute->raw_value, xml_);
  }

  uint32_t Index(const XmlAttribute& attribute) const {
    const std::optional<uint32_t> value = ParseIndex(attribute.raw_value);
    if (!value) {
      xml_.Fail(Element() + " attribute " + std::string(attribute.name) + "=\"" +
                std::string(attribute.raw_value) + "\" is not a whole number from 0 to 4294967295");
    }
    return *value;
  }
  std::optional<uint32_t> OptionalIndex(const XmlAttribute* attribute) const {
    if (attribute == nullptr) return std::nullopt;
    return Index(*attribute);
  }
  uint32_t RequiredIndex(std::string_view local) const {
    const XmlAttribute* attribute = Attribute(local);
    if (attribute == nullptr) xml_.Fail(Element() + " has no " + std::string(local) + " attribute");
    return Index(*attribute);
  }

  Transform TransformOf(const XmlAttribute* attribute) const {
    if (attribute == nullptr) return Transform{};
    const std::optional<Transform> transform = ParseTransform(attribute->raw_value);
    if (!transform) {
      xml_.Fail(Element() + " transform \"" + std::string(attribute->raw_value) +
                "\" is not twelve finite numbers separated by spaces");
    }
    return *transform;
  }

  Color ColorOf(std::string_view local) const {
    const XmlAttribute* attribute = Attribute(local);
    if (attribute == nullptr) xml_.Fail(Element() + " has no " + std::string(local) + " attribute");
    const std::optional<Color> color = ParseColor(attribute->raw_value);
    if (!color) {
      xml_.Fail(Element() + " " + std::string(local) + " \"" + std::string(attribute->raw_value) +
                "\" is not a colour of the form #RRGGBB or #RRGGBBAA");
    }
    return *color;
  }

  void ReadRootTag() {
    std::string_view default_uri;
    for (const XmlAttribute& attribute : xml_.attributes()) {
      if (attribute.name == "xmlns") default_uri = attribute.raw_value;
    }
    default_space_ = SpaceOf(default_uri);
    for (const XmlAttribute& attribute : xml_.attributes()) {
      if (!attribute.name.starts_with("xmlns:")) continue;
      const std::string_view prefix = attribute.name.substr(6);
      std::string uri = XmlUnescape(attribute.raw_value, xml_);
      prefixes_.try_emplace(prefix, Declared{SpaceOf(uri), out_.namespaces.size()});
      out_.namespaces.push_back({std::string(prefix), std::move(uri)});
    }
    const QName root = Resolve(xml_.name());
    if (root.space != Space::Core || root.local != "model") {
      xml_.Fail("the root element " + Element() + " is not a 3MF model (namespace " + std::string(kCoreNs) + ")");
    }
    if (const XmlAttribute* unit = Attribute("unit")) {
      const std::optional<Unit> value = EnumOfKeyword<Unit>(kUnitKeywords, unit->raw_value);
      if (!value) xml_.Fail("unknown unit \"" + std::string(unit->raw_value) + "\"");
      out_.unit = *value;
    }
    for (const XmlAttribute& attribute : xml_.attributes()) {
      if (attribute.name == "xml:lang") out_.language = XmlUnescape(attribute.raw_value, xml_);
    }
    if (const XmlAttribute* required = Attribute("requiredextensions")) CheckRequired(required->raw_value);
  }

  void CheckRequired(std::string_view list) {
    size_t p = 0;
    while (p < list.size()) {
      size_t end = p;
      while (end < list.size() && !IsTagSpace(list[end])) ++end;
      const std::string_view prefix = list.substr(p, end - p);
      p = end + 1;
      if (prefix.empty()) continue;
      const auto declared = prefixes_.find(prefix);
      if (declared == prefixes_.end()) {
        xml_.Fail("requiredextensions names the prefix \"" + std::string(prefix) +
                  "\", which the model element does not declare");
      }
      const Space space = declared->second.space;
      out_.requires_production |= space == Space::Production;
      if (space != Space::Production && space != Space::Material) {
        xml_.Fail("the model requires the extension " + out_.namespaces[declared->second.index].uri +
                  ", which this reader does not read; the package cannot be read without it");
      }
    }
  }

  // An entry without a name says nothing (and is never written): it is dropped.
  void AddMetadata(std::vector<Metadata>& entries) {
    Metadata entry;
    entry.name = Text(Attribute("name"));
    entry.type = Text(Attribute("type"));
    entry.value = xml_.ReadText();
    if (!entry.name.empty()) entries.push_back(std::move(entry));
  }

  void AddResourceId(uint32_t id) {
    if (!resource_ids_.insert(id).second) {
      xml_.Fail("resource id " + std::to_string(id) + " is defined twice; every resource needs an id of its own");
    }
  }

  void ReadResources() {
    ForEachChild([&](QName child) {
      if (child.space == Space::Core && child.local == "basematerials") {
        ReadBaseMaterials();
      } else if (child.space == Space::Material && child.local == "colorgroup") {
        ReadColorGroup();
      } else if (child.space == Space::Core && child.local == "object") {
        ReadObjectElement();
      } else {
        if (const XmlAttribute* id = Attribute("id")) {
          if (const std::optional<uint32_t> value = ParseIndex(id->raw_value)) unread_resources_.insert(*value);
        }
        return false;
      }
      return true;
    });
  }

  // Properties naming resources that were passed over go with them (an id
  // that a read resource has too stays that resource's).
  void DropPropertiesOfUnreadResources(ReadObject& read) const {
    if (unread_resources_.empty()) return;
    const auto unread_id = [&](uint32_t id) { return unread_resources_.contains(id) && !resource_ids_.contains(id); };
    Object& object = read.object;
    if (object.pid && unread_id(*object.pid)) {
      object.pid.reset();
      object.pindex.reset();
    }
    std::vector<TriangleProperty>& properties = read.mesh.triangle_properties;
    const auto unread = [&](const TriangleProperty& p) { return unread_id(p.pid); };
    if (std::none_of(properties.begin(), properties.end(), unread)) return;
    if (!object.pid || !object.pindex) {
      properties.clear();
      return;
    }
    const TriangleProperty own{*object.pid, *object.pindex, *object.pindex, *object.pindex};
    std::replace_if(properties.begin(), properties.end(), unread, own);
  }

  void ReadBaseMaterials() {
    BaseMaterialGroup group;
    group.id = RequiredIndex("id");
    AddResourceId(group.id);
    ForEachChild([&](QName child) {
      if (child.space != Space::Core || child.local != "base") return false;
      group.materials.push_back({Text(Attribute("name")), ColorOf("displaycolor")});
      xml_.SkipElement();
      return true;
    });
    out_.base_material_groups.push_back(std::move(group));
  }

  void ReadColorGroup() {
    ColorGroup group;
    group.id = RequiredIndex("id");
    AddResourceId(group.id);
    ForEachChild([&](QName child) {
      if (child.space != Space::Material || child.local != "color") return false;
      group.colors.push_back(ColorOf("color"));
      xml_.SkipElement();
      return true;
    });
    out_.color_groups.push_back(std::move(group));
  }

  void ReadObjectElement() {
    ReadObject read;
    Object& object = read.object;
    object.id = RequiredIndex("id");
    AddResourceId(object.id);
    object.name = Text(Attribute("name"));
    object.partnumber = Text(Attribute("partnumber"));
    if (const XmlAttribute* type = Attribute("type")) {
      const std::optional<ObjectType> value = EnumOfKeyword<ObjectType>(kObjectTypeKeywords, type->raw_value);
      if (!value) xml_.Fail("object " + std::to_string(object.id) + " has the unknown type \"" + std::string(type->raw_value) + "\"");
      object.type = *value;
    }
    object.pid = OptionalIndex(Attribute("pid"));
    object.pindex = OptionalIndex(Attribute("pindex"));
    object.uuid = Text(Attribute(Space::Production, "UUID"));
    ForEachChild([&](QName child) {
      if (child.space != Space::Core) return false;
      if (child.local == "mesh") {
        ReadMesh(read);
      } else if (child.local == "components") {
        ReadComponents(read);
      } else if (child.local == "metadatagroup") {
        ForEachChild([&](QName entry) {
          if (entry.space != Space::Core || entry.local != "metadata") return false;
          AddMetadata(object.metadata);
          return true;
        });
      } else {
        return false;
      }
      return true;
    });
    out_.objects.push_back(std::move(read));
  }

  void ReadComponents(ReadObject& read) {
    ForEachChild([&](QName child) {
      if (child.space != Space::Core || child.local != "component") return false;
      read.object.components.push_back({RequiredIndex("objectid"), TransformOf(Attribute("transform"))});
      read.component_paths.push_back(Text(Attribute(Space::Production, "path")));
      xml_.SkipElement();
      return true;
    });
  }

  void ReadMesh(ReadObject& read) {
    ForEachChild([&](QName child) {
      if (child.space != Space::Core) return false;
      if (child.local == "vertices") {
        ReadVertices(read.mesh);
      } else if (child.local == "triangles") {
        ReadTriangles(read);
      } else {
        return false;
      }
      return true;
    });
  }

  float Coordinate(const XmlAttribute* attribute, size_t vertex, std::string_view name) const {
    if (attribute != nullptr) {
      if (const std::optional<float> value = ParseCoordinate(attribute->raw_value)) return *value;
    }
    xml_.Fail("vertex " + std::to_string(vertex) + ": " + std::string(name) +
              (attribute == nullptr ? " is missing" : "=\"" + std::string(attribute->raw_value) + "\" is not a finite number"));
  }

  // Where the end tag of lists of one name lies, from a search from `from`.
  struct EndSearch {
    bool done = false;
    size_t from = 0;
    std::optional<size_t> end;
    bool chunks_failed = false;
  };
  struct ListText {
    std::string_view text;
    std::string item;
    WorkerTeam* team;
    EndSearch* search;
  };
  // The current list element's content, the name of its items ("m:vertex"
  // in "m:vertices") and the team that reads it: the whole team for a long
  // list, the calling thread alone for a short one.
  std::optional<ListText> ListOf(std::string_view list_name, std::string_view item_name) {
    if (xml_.self_closing()) return std::nullopt;
    const std::string_view name = xml_.name();
    const size_t start = xml_.position();
    // One search per stretch of text: a list that starts before the end a
    // search found has that end too, and a stretch whose chunks held other
    // things than items is not tried again.
    EndSearch& search = end_searches_[name];
    if (!search.done || start < search.from || (search.end && start > *search.end)) {
      search = {true, start, FindEndTag(xml_.text(), start, name), false};
    }
    if (!search.end || search.chunks_failed) return std::nullopt;
    const size_t end = *search.end;
    std::unique_ptr<WorkerTeam>& team = end - start < kShortestParallelList ? solo_ : team_;
    if (team == nullptr) team = std::make_unique<WorkerTeam>(&team == &solo_ ? 1 : WriteThreadCount());
    std::string item(name.substr(0, name.size() - list_name.size()));
    return ListText{xml_.text().substr(start, end - start), item.append(item_name), team.get(), &search};
  }

  void ReadVertices(Mesh& mesh) {
    if (mesh.vertices.empty()) {
      if (const std::optional<ListText> list = ListOf("vertices", "vertex")) {
        if (ReadVertexList(list->text, list->item, *list->team, mesh.vertices)) {
          xml_.Seek(xml_.position() + list->text.size());
        } else {
          list->search->chunks_failed = true;
        }
      }
    }
    ForEachChild([&](QName child) {
      if (child.space != Space::Core || child.local != "vertex") return false;
      const XmlAttribute *x = nullptr, *y = nullptr, *z = nullptr;
      for (const XmlAttribute& attribute : xml_.attributes()) {
        if (attribute.name.size() != 1) continue;
        if (attribute.name[0] == 'x') x = &attribute;
        if (attribute.name[0] == 'y') y = &attribute;
        if (attribute.name[0] == 'z') z = &attribute;
      }
      const size_t k = mesh.vertices.size();
      mesh.vertices.push_back({Coordinate(x, k, "x"), Coordinate(y, k, "y"), Coordinate(z, k, "z")});
      xml_.SkipElement();
      return true;
    });
  }

  // The property of a triangle that names none: the object's own.
  TriangleProperty DefaultProperty(const Object& object, size_t triangle) const {
    if (!object.pid || !object.pindex) {
      xml_.Fail("triangle " + std::to_string(triangle) + " of object " + std::to_string(object.id) +
                " has no properties while others have, and the object names no default (pid and pindex)");
    }
    return {*object.pid, *object.pindex, *object.pindex, *object.pindex};
  }

  void ReadTriangles(ReadObject& read) {
    Mesh& mesh = read.mesh;
    const Object& object = read.object;
    if (mesh.triangles.empty()) {
      if (const std::optional<ListText> list = ListOf("triangles", "triangle")) {
        if (ReadTriangleList(list->text, list->item, object.pid, *list->team, mesh.triangles, mesh.triangle_properties)) {
          xml_.Seek(xml_.position() + list->text.size());
        } else {
          list->search->chunks_failed = true;
        }
      }
    }
    ForEachChild([&](QName child) {
      if (child.space != Space::Core || child.local != "triangle") return false;
      std::array<const XmlAttribute*, 7> found{};  // v1 v2 v3 pid p1 p2 p3
      for (const XmlAttribute& attribute : xml_.attributes()) {
        const std::string_view name = attribute.name;
        if (name.size() == 2 && (name[0] == 'v' || name[0] == 'p') && name[1] >= '1' && name[1] <= '3') {
          found[(name[0] == 'v' ? 0 : 4) + static_cast<size_t>(name[1] - '1')] = &attribute;
        } else if (name == "pid") {
          found[3] = &attribute;
        }
      }
      const size_t t = mesh.triangles.size();
      for (size_t k = 0; k < 3; ++k) {
        if (found[k] == nullptr) xml_.Fail("triangle " + std::to_string(t) + " has no v" + std::to_string(k + 1) + " attribute");
      }
      mesh.triangles.push_back({Index(*found[0]), Index(*found[1]), Index(*found[2])});
      if (found[3] != nullptr || found[4] != nullptr) {
        if (mesh.triangle_properties.size() < t) {
          const TriangleProperty fill = DefaultProperty(object, mesh.triangle_properties.size());
          mesh.triangle_properties.resize(t, fill);
        }
        mesh.triangle_properties.push_back(PropertyOf(found, object, t));
      } else if (!mesh.triangle_properties.empty()) {
        mesh.triangle_properties.push_back(DefaultProperty(object, t));
      }
      xml_.SkipElement();
      return true;
    });
  }

  TriangleProperty PropertyOf(const std::array<const XmlAttribute*, 7>& found, const Object& object, size_t t) const {
    if (found[4] == nullptr) xml_.Fail("triangle " + std::to_string(t) + " has a pid but no p1");
    TriangleProperty property;
    if (found[3] != nullptr) {
      property.pid = Index(*found[3]);
    } else if (object.pid) {
      property.pid = *object.pid;
    } else {
      xml_.Fail("triangle " + std::to_string(t) + " has p1 but neither it nor its object names a pid");
    }
    property.p1 = Index(*found[4]);
    property.p2 = found[5] != nullptr ? Index(*found[5]) : property.p1;
    property.p3 = found[6] != nullptr ? Index(*found[6]) : property.p1;
    return property;
  }

  void ReadBuild() {
    ForEachChild([&](QName child) {
      if (child.space != Space::Core || child.local != "item") return false;
      ReadItem read;
      read.item.object_id = RequiredIndex("objectid");
      read.item.transform = TransformOf(Attribute("transform"));
      read.item.partnumber = Text(Attribute("partnumber"));
      read.item.uuid = Text(Attribute(Space::Production, "UUID"));
      read.path = Text(Attribute(Space::Production, "path"));
      read.printable_given = Attribute("printable") != nullptr;
      out_.items.push_back(std::move(read));
      xml_.SkipElement();
      return true;
    });
  }

  XmlPull xml_;
  ModelPart out_;
  Space default_space_ = Space::Other;
  // The prefixes in scope: their namespace and, for the root's, their place
  // in out_.namespaces.
  struct Declared {
    Space space;
    size_t index;
  };
  std::unordered_map<std::string_view, Declared> prefixes_;
  static constexpr size_t kDeclaredBelowTheRoot = static_cast<size_t>(-1);  // not in out_.namespaces
  // The bindings that declarations of open elements below the root hide,
  // innermost last: a prefix's (empty for the default namespace's) and the
  // default namespace before the declaration.
  struct Shadowed {
    std::string_view prefix;
    std::optional<Declared> declared;
    Space default_space;
  };
  std::vector<Shadowed> shadowed_;
  std::unordered_set<uint32_t> resource_ids_;
  std::unordered_set<uint32_t> unread_resources_;  // ids of resources passed over
  std::unique_ptr<WorkerTeam> team_;  // for long vertex and triangle lists
  std::unique_ptr<WorkerTeam> solo_;  // the calling thread alone, for short ones
  std::unordered_map<std::string_view, EndSearch> end_searches_;  // by list name
};

}  // namespace

ModelPart ReadModelPart(std::string_view text, std::string_view part_name) {
  return ModelPartReader(text, part_name).Read();
}

}  // namespace ovelund_3mf::detail
