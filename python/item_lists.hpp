// Items of list properties that refer to their owner's storage, and what keeps that storage alive.
//
// Reading a list property gives items that refer to the stored elements, so
// that changing an item changes its owner. Such an item must never outlive the
// storage it points at: before a binding replaces or reshapes a vector that has
// items out, it hands the old storage to the items' anchor, which keeps it
// alive until the last item is gone. From then on those items are detached
// copies and the owner continues with fresh storage.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"

namespace ovelund_3mf_python {

// The anchor of `vector`'s current storage, created on first use: a Python
// object that keeps `owner` alive while the storage is the vector's own.
nb::object AnchorFor(nb::handle owner, const void* vector);

// Whether items of `vector`'s current storage are out.
bool HasItemsOut(const void* vector);

// Hands `retired`, the old storage of `vector`, to the anchor of its items
// and releases the owner. Call only when HasItemsOut(vector).
void RetireItems(const void* vector, std::shared_ptr<void> retired);

// Call before `items` is replaced, grown or compacted. Items handed out
// earlier keep the current storage; `items` gets a copy of it when
// `keep_contents` is set and is left empty otherwise.
template <class T>
void DetachItems(std::vector<T>& items, bool keep_contents) {
  if (!HasItemsOut(&items)) {
    return;
  }
  std::vector<T> fresh;
  if (keep_contents) {
    fresh = items;
  }
  auto retired = std::make_shared<std::vector<T>>(std::move(items));
  items = std::move(fresh);
  RetireItems(&items, std::move(retired));
}

template <class T>
using ItemList = nb::typed<nb::list, T>;
template <class T>
using ItemSequence = nb::typed<nb::sequence, T>;

// A new list whose items refer into `items` and keep `owner` alive.
template <class T>
ItemList<T> ItemsOf(nb::handle owner, std::vector<T>& items) {
  ItemList<T> list;
  if (items.empty()) {
    return list;
  }
  nb::object anchor = AnchorFor(owner, &items);
  for (T& item : items) {
    list.append(nb::cast(&item, nb::rv_policy::reference_internal, anchor));
  }
  return list;
}

// Copies of the items of a sequence, each of which must be a `T`.
template <class T>
std::vector<T> CopyItems(nb::handle sequence) {
  std::vector<T> copies;
  copies.reserve(nb::len(sequence));
  for (nb::handle item : sequence) {
    if (!nb::isinstance<T>(item)) {
      throw nb::type_error(("expected a sequence of " +
                            std::string(nb::type_name(nb::type<T>()).c_str()) +
                            " items, got an item of type " +
                            std::string(nb::type_name(item.type()).c_str()))
                               .c_str());
    }
    copies.push_back(nb::cast<const T&>(item));
  }
  return copies;
}

// Replaces `items` with copies of the sequence; unchanged if an item is refused.
template <class T>
void AssignItems(std::vector<T>& items, nb::handle sequence) {
  std::vector<T> copies = CopyItems<T>(sequence);
  DetachItems(items, false);
  items = std::move(copies);
}

}  // namespace ovelund_3mf_python
