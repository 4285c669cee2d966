// The model parts a relationships part names: the targets of its relationships of the model type.
#include "model_text/relationships.hpp"

#include "format/part_names.hpp"
#include "model_text/tag_text.hpp"

namespace ovelund_3mf::detail {
namespace {

constexpr std::string_view kRelationshipTagOpen = "<Relationship";

// The value of attribute `name` in a relationship's tag, up to its closing
// quote; nothing when it is missing or not closed.
std::optional<std::string_view> ValueOf(std::string_view body, std::string_view name) {
  const std::optional<AttributeValue> value = FindAttributeValue(body, name);
  if (!value) return std::nullopt;
  const size_t end = body.find(value->quote, value->at);
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(value->at, end - value->at);
}

// Appends the segments of `path` to `segments`; false when a segment is
// empty or a ".." has nothing to take away.
bool AddSegments(std::string_view path, std::vector<std::string_view>& segments) {
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty()) return false;
    if (segment == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::string> ResolveTarget(std::string_view target, std::string_view source) {
  std::vector<std::string_view> segments;
  if (target.starts_with('/')) {
    target.remove_prefix(1);
  } else {
    const size_t slash = source.rfind('/');
    if (slash != std::string_view::npos && !AddSegments(source.substr(0, slash), segments)) return std::nullopt;
  }
  if (!AddSegments(target, segments) || segments.empty()) return std::nullopt;
  std::string name(segments.front());
  for (size_t i = 1; i < segments.size(); ++i) name.append("/").append(segments[i]);
  return name;
}

std::vector<std::string> ModelRelationshipTargets(std::string_view text, std::string_view source) {
  std::vector<std::string> targets;
  size_t at = text.find(kRelationshipTagOpen);
  while (at != std::string_view::npos) {
    const size_t name_end = at + kRelationshipTagOpen.size();
    if (name_end == text.size()) break;
    const char after = text[name_end];
    if (!IsTagSpace(after) && after != '/' && after != '>') {
      at = text.find(kRelationshipTagOpen, at + 1);
      continue;
    }
    const size_t close = text.find('>', name_end);
    if (close == std::string_view::npos) break;
    const std::string_view body = text.substr(name_end, close - name_end);
    const std::optional<std::string_view> type = ValueOf(body, "Type");
    const std::optional<std::string_view> target = ValueOf(body, "Target");
    if (type == kModelRelationshipType && target && ValueOf(body, "TargetMode") != "External") {
      if (std::optional<std::string> name = ResolveTarget(*target, source)) targets.push_back(std::move(*name));
    }
    at = text.find(kRelationshipTagOpen, close);  // tags do not overlap: each byte is read once
  }
  return targets;
}

}  // namespace ovelund_3mf::detail
