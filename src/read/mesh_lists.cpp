// The vertex and triangle lists of a mesh read in chunks of their text on a worker team.
#include "read/mesh_lists.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "model_text/tag_text.hpp"
#include "model_text/vertex_text.hpp"
#include "read/value_text.hpp"
#include "read/xml_pull.hpp"

namespace ovelund_3mf::detail {
namespace {

// The items of one chunk of a list.
template <class Item>
struct Chunk {
  std::vector<Item> items;
  std::vector<TriangleProperty> properties;
  bool with_properties = false;
  bool without_properties = false;
  bool ok = true;
};

// Splits `list` into about `count` pieces, each starting at a '<' (or at the
// list's start), so that no piece cuts a tag.
std::vector<std::string_view> SplitAtTags(std::string_view list, size_t count) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t k = 1; k <= count && start < list.size(); ++k) {
    size_t end = k == count ? list.size() : std::max(start, list.size() / count * k);
    if (end < list.size()) {
      const void* lt = std::memchr(list.data() + end, '<', list.size() - end);
      end = lt == nullptr ? list.size() : static_cast<size_t>(static_cast<const char*>(lt) - list.data());
    }
    pieces.push_back(list.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Whether `text` starts at `at` (room for it checked by the caller); a loop
// the compiler keeps inline, where memcmp would be a call per short name.
bool BytesAt(const char* at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (at[i] != text[i]) return false;
  }
  return true;
}

// The end of a self-closing tag whose attributes end at body[at]: optional
// white space and "/>"; the first byte after it, or nothing.
std::optional<size_t> SelfClosingEnd(std::string_view body, size_t at) {
  while (at < body.size() && IsTagSpace(body[at])) ++at;
  if (body.size() - at < 2 || body[at] != '/' || body[at + 1] != '>') return std::nullopt;
  return at + 2;
}

// Calls read(attributes) for each self-closing `item` element of `piece`;
// false at anything else, or when `read` returns false. A tag in the form
// writers give it (`<item` and a space) goes to fast(body) first, which
// reads it up to its "/>" and returns the length, or returns nothing and
// leaves it to the general path.
template <class Fast, class Read>
bool ForEachItem(std::string_view piece, std::string_view item, Fast fast, Read read) {
  std::vector<XmlAttribute> attributes;
  const std::string open = std::string("<").append(item).append(" ");
  size_t p = 0;
  while (true) {
    while (p < piece.size() && IsTagSpace(piece[p])) ++p;
    if (p == piece.size()) return true;
    if (piece.size() - p > open.size() && BytesAt(piece.data() + p, open)) {
      const std::string_view body = piece.substr(p + open.size() - 1);
      if (const std::optional<size_t> end = fast(body)) {
        p += open.size() - 1 + *end;
        continue;
      }
    }
    if (piece[p] != '<' || p + 1 == piece.size() || piece[p + 1] == '!' || piece[p + 1] == '?' || piece[p + 1] == '/') {
      return false;
    }
    StartTag tag;
    attributes.clear();
    if (ReadStartTagSyntax(piece, p, tag, attributes) || !tag.self_closing || tag.name != item) return false;
    if (!read(attributes)) return false;
    p = tag.end;
  }
}

// ` x="…" y="…" z="…"/>`, finite.
std::optional<size_t> FastVertex(std::string_view body, std::vector<Vec3f>& out) {
  size_t length = 0;
  const std::optional<Vec3f> vertex = ReadOrderedCoordinates(body, length);
  if (!vertex || !vertex->IsFinite()) return std::nullopt;
  const std::optional<size_t> end = SelfClosingEnd(body, length);
  if (end) out.push_back(*vertex);
  return end;
}

// `name="` and at most nine digits (no wrap past 2^32), then the quote, at body[at].
bool FastIndex(std::string_view body, size_t& at, std::string_view name, uint32_t& value) {
  if (body.size() - at < name.size() + 4 || body[at] != ' ' || !BytesAt(body.data() + at + 1, name) ||
      body[at + 1 + name.size()] != '=' ||
      body[at + 2 + name.size()] != '"') {
    return false;
  }
  const char* const digits = body.data() + at + name.size() + 3;
  const char* const end = body.data() + body.size();
  const char* const stop = ReadIndexDigits(digits, end, value);
  if (stop == digits || stop - digits > 9 || stop == end || *stop != '"') return false;
  at = static_cast<size_t>(stop + 1 - body.data());
  return true;
}

// ` v1="…" v2="…" v3="…"`, then optionally ` pid="…" p1="…" p2="…" p3="…"`, then "/>".
std::optional<size_t> FastTriangle(std::string_view body, Chunk<IndexTriangle>& chunk) {
  size_t at = 0;
  IndexTriangle t;
  if (!FastIndex(body, at, "v1", t.v1) || !FastIndex(body, at, "v2", t.v2) || !FastIndex(body, at, "v3", t.v3)) {
    return std::nullopt;
  }
  if (const std::optional<size_t> end = SelfClosingEnd(body, at)) {
    chunk.items.push_back(t);
    chunk.without_properties = true;
    return end;
  }
  TriangleProperty property;
  if (!FastIndex(body, at, "pid", property.pid) || !FastIndex(body, at, "p1", property.p1) ||
      !FastIndex(body, at, "p2", property.p2) || !FastIndex(body, at, "p3", property.p3)) {
    return std::nullopt;
  }
  const std::optional<size_t> end = SelfClosingEnd(body, at);
  if (!end) return std::nullopt;
  chunk.items.push_back(t);
  chunk.properties.push_back(property);
  chunk.with_properties = true;
  return end;
}

std::optional<Vec3f> VertexOf(const std::vector<XmlAttribute>& attributes) {
  std::array<const XmlAttribute*, 3> xyz{};
  for (const XmlAttribute& attribute : attributes) {
    if (DeclaresNamespace(attribute.name)) return std::nullopt;  // left to the reading that resolves names
    if (attribute.name.size() == 1 && attribute.name[0] >= 'x' && attribute.name[0] <= 'z') {
      xyz[static_cast<size_t>(attribute.name[0] - 'x')] = &attribute;
    }
  }
  std::array<float, 3> value{};
  for (size_t k = 0; k < 3; ++k) {
    if (xyz[k] == nullptr) return std::nullopt;
    const std::optional<float> coordinate = ParseCoordinate(xyz[k]->raw_value);
    if (!coordinate) return std::nullopt;
    value[k] = *coordinate;
  }
  return Vec3f{value[0], value[1], value[2]};
}

// Reads one triangle into `chunk`; false when it is not readable here.
bool AddTriangle(const std::vector<XmlAttribute>& attributes, std::optional<uint32_t> object_pid,
                 Chunk<IndexTriangle>& chunk) {
  std::array<const XmlAttribute*, 7> found{};  // v1 v2 v3 pid p1 p2 p3
  for (const XmlAttribute& attribute : attributes) {
    if (DeclaresNamespace(attribute.name)) return false;  // left to the reading that resolves names
    const std::string_view name = attribute.name;
    if (name.size() == 2 && (name[0] == 'v' || name[0] == 'p') && name[1] >= '1' && name[1] <= '3') {
      found[(name[0] == 'v' ? 0 : 4) + static_cast<size_t>(name[1] - '1')] = &attribute;
    } else if (name == "pid") {
      found[3] = &attribute;
    }
  }
  std::array<uint32_t, 7> value{};
  for (size_t k = 0; k < 7; ++k) {
    if (found[k] == nullptr) continue;
    const std::optional<uint32_t> index = ParseIndex(found[k]->raw_value);
    if (!index) return false;
    value[k] = *index;
  }
  if (found[0] == nullptr || found[1] == nullptr || found[2] == nullptr) return false;
  chunk.items.push_back({value[0], value[1], value[2]});
  if (found[3] == nullptr && found[4] == nullptr) {
    chunk.without_properties = true;
    return true;
  }
  if (found[4] == nullptr || (found[3] == nullptr && !object_pid)) return false;
  chunk.with_properties = true;
  const uint32_t p1 = value[4];
  chunk.properties.push_back({found[3] != nullptr ? value[3] : *object_pid, p1,
                              found[5] != nullptr ? value[5] : p1, found[6] != nullptr ? value[6] : p1});
  return true;
}

template <class Item, class ReadPiece>
std::vector<Chunk<Item>> ReadChunks(std::string_view list, WorkerTeam& team, ReadPiece read_piece) {
  const size_t count = team.Size() == 1 ? 1 : std::min<size_t>(team.Size() * 8, WorkerTeam::kMaxCount);
  const std::vector<std::string_view> pieces = SplitAtTags(list, count);
  std::vector<Chunk<Item>> chunks(pieces.size());
  team.ForEach(pieces.size(), [&](size_t k, size_t) {
    try {
      chunks[k].ok = read_piece(pieces[k], chunks[k]);
    } catch (...) {  // memory ran out: the caller's reading reports it
      chunks[k].ok = false;
    }
  });
  return chunks;
}

template <class Item>
bool AllOk(const std::vector<Chunk<Item>>& chunks) {
  return std::all_of(chunks.begin(), chunks.end(), [](const Chunk<Item>& c) { return c.ok; });
}

template <class Item>
void Join(std::vector<Chunk<Item>>& chunks, std::vector<Item>& out) {
  size_t total = out.size();
  for (const Chunk<Item>& chunk : chunks) total += chunk.items.size();
  out.reserve(total);
  for (Chunk<Item>& chunk : chunks) {
    out.insert(out.end(), chunk.items.begin(), chunk.items.end());
    chunk.items = {};
  }
}

}  // namespace

bool ReadVertexList(std::string_view list, std::string_view item, WorkerTeam& team,
                    std::vector<Vec3f>& vertices) {
  std::vector<Chunk<Vec3f>> chunks = ReadChunks<Vec3f>(list, team, [&](std::string_view piece, Chunk<Vec3f>& chunk) {
    chunk.items.reserve(piece.size() / 32);
    const auto fast = [&](std::string_view body) { return FastVertex(body, chunk.items); };
    return ForEachItem(piece, item, fast, [&](const std::vector<XmlAttribute>& attributes) {
      const std::optional<Vec3f> vertex = VertexOf(attributes);
      if (vertex) chunk.items.push_back(*vertex);
      return vertex.has_value();
    });
  });
  if (!AllOk(chunks)) return false;
  Join(chunks, vertices);
  return true;
}

bool ReadTriangleList(std::string_view list, std::string_view item, std::optional<uint32_t> object_pid,
                      WorkerTeam& team, std::vector<IndexTriangle>& triangles,
                      std::vector<TriangleProperty>& properties) {
  std::vector<Chunk<IndexTriangle>> chunks =
      ReadChunks<IndexTriangle>(list, team, [&](std::string_view piece, Chunk<IndexTriangle>& chunk) {
        chunk.items.reserve(piece.size() / 40);
        const auto fast = [&](std::string_view body) { return FastTriangle(body, chunk); };
        return ForEachItem(piece, item, fast, [&](const std::vector<XmlAttribute>& attributes) {
          return AddTriangle(attributes, object_pid, chunk);
        });
      });
  if (!AllOk(chunks)) return false;
  const bool with = std::any_of(chunks.begin(), chunks.end(), [](const auto& c) { return c.with_properties; });
  const bool without = std::any_of(chunks.begin(), chunks.end(), [](const auto& c) { return c.without_properties; });
  if (with && without) return false;
  Join(chunks, triangles);
  if (with) {
    for (Chunk<IndexTriangle>& chunk : chunks) {
      properties.insert(properties.end(), chunk.properties.begin(), chunk.properties.end());
    }
  }
  return true;
}

}  // namespace ovelund_3mf::detail
