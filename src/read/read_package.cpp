// Reading a 3MF package into a Document: the package's parts and relationships sorted out.
#include "ovelund_3mf/read.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/mapped_file.hpp"
#include "core/validate.hpp"
#include "format/opc_names.hpp"
#include "format/part_names.hpp"
#include "model_text/relationships.hpp"
#include "ovelund_3mf/errors.hpp"
#include "read/document_assembly.hpp"
#include "read/model_part.hpp"
#include "read/opc_text.hpp"
#include "read/package_archive.hpp"

namespace ovelund_3mf {
namespace detail {
namespace {

// One relationships part, read.
struct RelationshipsPart {
  std::string source;  // "" for the package
  std::vector<PackageRelationship> relationships;
  std::vector<bool> consumed;  // by the reader itself: not custom relationships
};

class PackageReader {
 public:
  explicit PackageReader(std::span<const uint8_t> bytes) : archive_(bytes) {}

  Document Read() {
    ReadContentTypes();
    ReadAllRelationships();
    const std::string root = RootModelName();
    std::optional<Thumbnail> thumbnail = ReadThumbnail();
    ModelPart root_part = ReadModel(root);
    std::vector<ModelPart> others = ReadReferencedParts(root_part);
    Document doc = AssembleDocument(std::move(root_part), std::move(others));
    doc.thumbnail = std::move(thumbnail);
    AddCustomContent(doc);
    Validate(doc, root);
    return doc;
  }

 private:
  [[noreturn]] static void Refuse(std::string_view part, const std::string& what) {
    throw InputError(std::string(part) + ": " + what);
  }

  void ReadContentTypes() {
    const std::string* name = archive_.Find(kContentTypesPath);
    if (name == nullptr) {
      Refuse(kContentTypesPath, "missing; every package lists the content types of its parts there");
    }
    taken_.insert(*name);
    content_types_ = detail::ReadContentTypes(archive_.ReadText(*name).view(), *name);
  }

  void ReadAllRelationships() {
    for (const std::string& name : archive_.names()) {
      std::optional<std::string> source = RelationshipsSource(name);
      if (!source) continue;
      taken_.insert(name);
      std::vector<PackageRelationship> relationships = ReadRelationships(archive_.ReadText(name).view(), name);
      std::vector<bool> consumed(relationships.size(), false);
      rels_.push_back({std::move(*source), std::move(relationships), std::move(consumed)});
    }
  }

  RelationshipsPart* RelationshipsOf(std::string_view source) {
    for (RelationshipsPart& part : rels_) {
      if (SamePartName(part.source, source)) return &part;
    }
    return nullptr;
  }

  // The target part of the first relationship of `type` in `part`, marked
  // consumed; nothing when there is none.
  std::optional<std::string> TakeTarget(RelationshipsPart& part, std::string_view type,
                                        std::string_view rels_name) {
    for (size_t i = 0; i < part.relationships.size(); ++i) {
      const PackageRelationship& rel = part.relationships[i];
      if (rel.type != type || rel.external) continue;
      const std::optional<std::string> target = ResolveTarget(rel.target, part.source);
      if (!target) Refuse(rels_name, "the target \"" + rel.target + "\" of relationship " + rel.id + " is not a part name inside the package");
      const std::string* name = archive_.Find(*target);
      if (name == nullptr) {
        Refuse(*target, "missing; relationship " + rel.id + " of " + std::string(rels_name) + " names it");
      }
      part.consumed[i] = true;
      return *name;
    }
    return std::nullopt;
  }

  // A package has one 3D model and at most one thumbnail: a second
  // relationship of their types leaves it unclear which is meant.
  static void RequireAtMostOne(const RelationshipsPart& package, std::string_view type, std::string_view what) {
    const auto of_type = [&](const PackageRelationship& rel) { return rel.type == type; };
    if (std::count_if(package.relationships.begin(), package.relationships.end(), of_type) > 1) {
      Refuse(kPackageRelationshipsPath, "more than one relationship names the package's " + std::string(what) +
                                        " (type " + std::string(type) + "); a package has one");
    }
  }

  std::string RootModelName() {
    RelationshipsPart* package = RelationshipsOf("");
    if (package == nullptr) {
      Refuse(kPackageRelationshipsPath, "missing; the package relationship names the 3D model part, so without it there is no model to read");
    }
    RequireAtMostOne(*package, kModelRelationshipType, "3D model");
    RequireAtMostOne(*package, kThumbnailRelationshipType, "thumbnail");
    std::optional<std::string> root = TakeTarget(*package, kModelRelationshipType, kPackageRelationshipsPath);
    if (!root) {
      Refuse(kPackageRelationshipsPath, "no relationship of type " + std::string(kModelRelationshipType) +
                                        " names the 3D model part");
    }
    return *root;
  }

  std::optional<Thumbnail> ReadThumbnail() {
    RelationshipsPart* package = RelationshipsOf("");
    for (size_t i = 0; i < package->relationships.size(); ++i) {
      const PackageRelationship& rel = package->relationships[i];
      if (rel.type != kThumbnailRelationshipType || rel.external) continue;
      const std::optional<std::string> target = ResolveTarget(rel.target, "");
      const std::string* name = target ? archive_.Find(*target) : nullptr;
      if (name == nullptr || taken_.contains(*name)) return std::nullopt;
      std::string type = content_types_.Of(*name);
      // Another image type stays a part of its own, with its relationship.
      if (type != "image/png" && type != "image/jpeg") return std::nullopt;
      std::vector<uint8_t> data = archive_.ReadBytes(*name);
      if (data.empty()) return std::nullopt;
      package->consumed[i] = true;
      taken_.insert(*name);
      return Thumbnail{std::move(data), std::move(type)};
    }
    return std::nullopt;
  }

  ModelPart ReadModel(const std::string& name) {
    if (!taken_.insert(name).second) Refuse(name, "a model part cannot also be a relationships or content types part");
    return ReadModelPart(archive_.ReadText(name).view(), name);
  }

  // The part a p:path of the root model names.
  std::string PathTarget(const std::string& root, const std::string& path) {
    const std::optional<std::string> target = ResolveTarget(path, root);
    if (!target) Refuse(root, "p:path \"" + path + "\" does not name a part inside the package");
    const std::string* name = archive_.Find(*target);
    if (name == nullptr) Refuse(root, "p:path \"" + path + "\" names the part " + *target + ", which the package does not hold");
    return *name;
  }

  // The parts the root model's components and build items name by p:path,
  // in the order they are first named. Each p:path of the root becomes the
  // name of the part it names as the archive spells it, or empty for the
  // root itself; those of the object parts, which may name only their own
  // part, become empty.
  std::vector<ModelPart> ReadReferencedParts(ModelPart& root) {
    std::vector<std::string*> paths;
    for (ReadObject& object : root.objects) {
      for (std::string& path : object.component_paths) paths.push_back(&path);
    }
    for (ReadItem& item : root.items) paths.push_back(&item.path);
    std::vector<ModelPart> parts;
    std::unordered_set<std::string> read;
    for (std::string* path : paths) {
      if (path->empty()) continue;
      std::string name = PathTarget(root.name, *path);
      if (SamePartName(name, root.name)) {
        path->clear();
        continue;
      }
      if (read.insert(name).second) {
        parts.push_back(ReadModel(name));
        CheckObjectPart(parts.back());
      }
      *path = std::move(name);
    }
    ConsumeObjectPartRelationships(root.name, read);
    return parts;
  }

  static void CheckObjectPart(ModelPart& part) {
    for (ReadObject& object : part.objects) {
      for (std::string& path : object.component_paths) {
        if (!path.empty() && !SamePartName(path.substr(path.starts_with('/') ? 1 : 0), part.name)) {
          Refuse(part.name, "object " + std::to_string(object.object.id) + " names the part " + path +
                                " by p:path; only the root model may name objects of other parts");
        }
        path.clear();
      }
    }
  }

  // The root model's relationships to the object parts that were read are the reader's own.
  void ConsumeObjectPartRelationships(const std::string& root, const std::unordered_set<std::string>& parts) {
    RelationshipsPart* rels = RelationshipsOf(root);
    if (rels == nullptr) return;
    for (size_t i = 0; i < rels->relationships.size(); ++i) {
      const PackageRelationship& rel = rels->relationships[i];
      if (rel.type != kModelRelationshipType || rel.external) continue;
      const std::optional<std::string> target = ResolveTarget(rel.target, root);
      const std::string* name = target ? archive_.Find(*target) : nullptr;
      if (name != nullptr && parts.contains(*name)) rels->consumed[i] = true;
    }
  }

  // Everything the reader did not take itself: the parts, the relationships
  // and the content-type defaults other than the model's and relationships'.
  void AddCustomContent(Document& doc) {
    for (const std::string& name : archive_.names()) {
      if (taken_.contains(name)) continue;
      if (!ResolveTarget(name, "")) Refuse(name, "not a part name: it has an empty, '.' or '..' segment");
      doc.custom_parts.push_back({name, content_types_.OverrideOf(name), archive_.ReadBytes(name)});
    }
    for (const RelationshipsPart& part : rels_) {
      for (size_t i = 0; i < part.relationships.size(); ++i) {
        if (part.consumed[i]) continue;
        const PackageRelationship& rel = part.relationships[i];
        doc.custom_relationships.push_back({part.source, rel.id, rel.type, rel.target});
      }
    }
    AddCustomContentTypes(doc);
  }

  // The Default entries besides the model's and the relationships' own, one
  // per extension (compared as the writer compares them: leading dots
  // dropped, ASCII case aside).
  void AddCustomContentTypes(Document& doc) const {
    std::unordered_map<std::string, std::string> seen = {
        {std::string(kRelationshipsExtension), std::string(kRelationshipsContentType)},
        {std::string(kModelExtension), std::string(kModelContentType)}};
    for (const auto& [extension, type] : content_types_.defaults) {
      const std::string key = FoldedPartName(extension.substr(std::min(extension.find_first_not_of('.'), extension.size())));
      if (key.empty() || type.empty()) {
        Refuse(kContentTypesPath, "a Default entry has an empty extension or content type");
      }
      const auto [at, inserted] = seen.try_emplace(key, type);
      if (!inserted && at->second != type) {
        Refuse(kContentTypesPath, "the extension \"" + extension + "\" has the content type \"" + type +
                                      "\" besides \"" + at->second + "\"; an extension has one");
      }
      if (inserted) doc.custom_content_types.push_back({extension, type});
    }
  }

  static void Validate(const Document& doc, const std::string& root) {
    try {
      ValidateReferences(doc);
    } catch (const InputError& e) {
      Refuse(root, e.what());
    }
    CheckBaseMaterialCorners(doc, root);
  }

  // The document's validation leaves the corner indices of base materials
  // unchecked (documents built in memory have always been written so); read
  // ones must name materials that exist.
  static void CheckBaseMaterialCorners(const Document& doc, const std::string& root) {
    std::unordered_map<uint32_t, size_t> sizes;
    for (const BaseMaterialGroup& group : doc.base_material_groups) sizes.emplace(group.id, group.materials.size());
    if (sizes.empty()) return;
    for (const Object& object : doc.objects) {
      const auto& properties = object.mesh.triangle_properties;
      for (size_t t = 0; t < properties.size(); ++t) {
        const TriangleProperty& p = properties[t];
        const auto group = sizes.find(p.pid);
        if (group == sizes.end()) continue;
        const uint32_t largest = std::max({p.p1, p.p2, p.p3});
        if (largest >= group->second) {
          Refuse(root, "Object \"" + object.name + "\" (id " + std::to_string(object.id) + ") triangle " +
                           std::to_string(t) + " names material " + std::to_string(largest) + " of base material group " +
                           std::to_string(p.pid) + ", which has " + std::to_string(group->second));
        }
      }
    }
  }

  PackageArchive archive_;
  ContentTypes content_types_;
  std::vector<RelationshipsPart> rels_;
  std::unordered_set<std::string> taken_;  // parts the reader reads itself
};

}  // namespace
}  // namespace detail

Document ReadPackage(std::span<const uint8_t> package) { return detail::PackageReader(package).Read(); }

Document ReadFile(const std::filesystem::path& path) {
  const detail::MappedFile file(path);
  return ReadPackage(file.bytes());
}

}  // namespace ovelund_3mf
