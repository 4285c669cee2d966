// The parts of a package held in a ZIP archive in memory, read whole within a budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zip/zip_reader.hpp"

namespace ovelund_3mf::detail {

// The whole content of a part, held without being initialised first. A
// large one is mapped on its own, with huge pages advised (AdviseHugePages).
class PartText {
 public:
  PartText() = default;
  explicit PartText(size_t size);
  ~PartText();
  PartText(PartText&& other) noexcept;
  PartText& operator=(PartText&& other) noexcept;

  std::string_view view() const { return {data_, size_}; }
  char* data() { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped for it; 0 when it came from the heap
};

// The entries of an archive by part name. Reading a part inflates it whole;
// all parts read together inflate to at most InflatedTextBudget of the
// archive's size, so a reader's memory is a small multiple of the bytes it
// was given, whatever sizes the headers declare. Every problem is an
// InputError naming the part.
class PackageArchive {
 public:
  // Throws InputError when `bytes` hold no ZIP directory, or when two
  // entries name one part.
  explicit PackageArchive(std::span<const uint8_t> bytes);

  // Part names (no leading '/') in directory order; folders are left out.
  const std::vector<std::string>& names() const { return names_; }
  // The name as the archive spells it of the part `name` (compared as part
  // names are: ASCII case aside); nullptr when there is no such part.
  const std::string* Find(std::string_view name) const;

  // The whole content of part `name`, which must exist (Find). The CRC-32 is
  // checked.
  PartText ReadText(std::string_view name);
  std::vector<uint8_t> ReadBytes(std::string_view name);

 private:
  // The entry of part `name`, its size checked against the budget, which it then uses up.
  const ZipEntry& Claim(std::string_view name);
  // Inflates or copies the entry into `out`, which has room for exactly its
  // size, checking the CRC-32 as the bytes arrive.
  void Fill(const ZipEntry& entry, std::span<uint8_t> out);

  std::span<const uint8_t> bytes_;
  std::vector<std::string> names_;
  std::vector<ZipEntry> entries_;  // by position in names_
  std::unordered_map<std::string, size_t> by_folded_name_;
  uint64_t budget_left_ = 0;
};

}  // namespace ovelund_3mf::detail
