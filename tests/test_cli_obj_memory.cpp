// The OBJ reader's memory: the most heap a parse holds at once, against the
// size of the mesh it hands back. A program of its own, since it replaces the
// global allocation functions to count the bytes live.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "mesh_reader.hpp"

namespace {

std::atomic<size_t> g_live_bytes{0};
std::atomic<size_t> g_peak_bytes{0};

void* Allocate(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const size_t live = g_live_bytes.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  size_t peak = g_peak_bytes.load();
  while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  g_live_bytes.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }

namespace {

namespace cli = ovelund_3mf::cli;
using ovelund_3mf::IndexTriangle;

// A parse may hold a quarter more than what it returns, and a little for
// names and the like: a list that doubles as it grows holds up to three
// times its size while it moves.
constexpr double kMostPerMeshByte = 1.25;
constexpr size_t kSlackBytes = size_t{1} << 20;

std::string Vertex(uint32_t i) {
  return "v " + std::to_string(i % 101) + " " + std::to_string(i / 101) + " " + std::to_string(i % 7) + "\n";
}

// `faces` faces over the same `corners` vertices: fans of corners - 2 triangles.
std::string FanObj(uint32_t corners, uint32_t faces) {
  std::string text;
  for (uint32_t i = 0; i < corners; ++i) text += Vertex(i);
  std::string face = "f";
  for (uint32_t i = 1; i <= corners; ++i) {
    face += ' ';
    face += std::to_string(i);
  }
  face += '\n';
  for (uint32_t f = 0; f < faces; ++f) text += face;
  return text;
}

// A strip of `count` triangles, one "f" line each, after all the vertices;
// every 1000th triangle switches between two materials.
std::string StripObj(uint32_t count, bool materials) {
  std::string text;
  for (uint32_t i = 0; i < count + 2; ++i) text += Vertex(i);
  for (uint32_t t = 0; t < count; ++t) {
    if (materials && t % 1000 == 0) text += t % 2000 == 0 ? "usemtl red\n" : "usemtl blue\n";
    text += "f " + std::to_string(t + 1) + " " + std::to_string(t + 2) + " " + std::to_string(t + 3) + "\n";
  }
  return text;
}

// Vertices and faces interleaved, each face naming the last three vertices
// read with negative indices.
std::string RelativeObj(uint32_t count) {
  std::string text;
  for (uint32_t t = 0; t < count; ++t) {
    text += Vertex(3 * t) + Vertex(3 * t + 1) + Vertex(3 * t + 2);
    text += "f -3 -2/1 -1//2 # triangle\n";
  }
  return text;
}

// Bytes of what a parse hands back.
size_t MeshBytes(const cli::ImportedMesh& read) {
  return read.mesh.vertices.size() * sizeof(read.mesh.vertices[0]) +
         read.mesh.triangles.size() * sizeof(IndexTriangle) +
         read.triangle_materials.size() * sizeof(uint32_t) +
         read.vertex_colors.size() * sizeof(read.vertex_colors[0]);
}

struct MemoryCase {
  const char* name;
  std::function<std::string()> text;
  size_t vertices;
  size_t triangles;
  IndexTriangle last;         // the last triangle read
  size_t material_triangles;  // triangles with a material per triangle: all or none
};

TEST(ObjReaderMemory, HoldsLittleMoreThanTheMeshItReturns) {
  const MemoryCase cases[] = {
      // 1,000-corner fans: five bytes of text per triangle.
      {"fan of long faces", [] { return FanObj(1000, 1100); }, 1000, 998 * 1100, {0, 998, 999}, 0},
      {"small triangles", [] { return StripObj(700'000, false); }, 700'002, 700'000,
       {699'999, 700'000, 700'001}, 0},
      {"small triangles with materials", [] { return StripObj(700'000, true); }, 700'002, 700'000,
       {699'999, 700'000, 700'001}, 700'000},
      {"negative indices", [] { return RelativeObj(400'000); }, 1'200'000, 400'000,
       {1'199'997, 1'199'998, 1'199'999}, 0},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text();
    const size_t before = g_live_bytes.load();
    g_peak_bytes.store(before);
    const cli::ImportedMesh read = cli::ParseMesh(text, cli::MeshFormat::Obj, "case.obj");
    const size_t held = g_peak_bytes.load() - before;

    ASSERT_EQ(read.mesh.vertices.size(), c.vertices);
    ASSERT_EQ(read.mesh.triangles.size(), c.triangles);
    const IndexTriangle& last = read.mesh.triangles.back();
    EXPECT_EQ(last.v1, c.last.v1);
    EXPECT_EQ(last.v2, c.last.v2);
    EXPECT_EQ(last.v3, c.last.v3);
    EXPECT_EQ(read.triangle_materials.size(), c.material_triangles);
    if (c.material_triangles > 0) {
      EXPECT_EQ(read.triangle_materials[1999], 1u);  // "blue"
      EXPECT_EQ(read.triangle_materials[2000], 0u);  // "red"
    }
    const size_t mesh = MeshBytes(read);
    EXPECT_LE(static_cast<double>(held), kMostPerMeshByte * static_cast<double>(mesh) + kSlackBytes)
        << held << " bytes held at most for a mesh of " << mesh << " bytes ("
        << static_cast<double>(held) / static_cast<double>(mesh) << " per mesh byte)";
  }
}

}  // namespace
