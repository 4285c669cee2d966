// Property definers over struct members whose setters refuse a document being written.
#pragma once

#include <type_traits>
#include <utility>

#include "being_written.hpp"
#include "bytes.hpp"
#include "common.hpp"
#include "item_lists.hpp"

namespace ovelund_3mf_python {

// The class and type of a data member pointer.
template <class>
struct MemberOf;
template <class O, class D>
struct MemberOf<D O::*> {
  using Owner = O;
  using Type = D;
  // How nanobind's own member setter takes the new value.
  using Argument = std::conditional_t<nb::detail::is_base_caster_v<nb::detail::make_caster<D>>,
                                      const D&, D&&>;
};

// Getter and setter of a read-write member property, used in place of
// nanobind's def_rw so that the setter refuses to change a document being
// written: .def_prop_rw("x", GetMember<&Vec3f::x>, SetMember<&Vec3f::x>).
template <auto Member>
const typename MemberOf<decltype(Member)>::Type& GetMember(
    const typename MemberOf<decltype(Member)>::Owner& self) {
  return self.*Member;
}

template <auto Member>
void SetMember(typename MemberOf<decltype(Member)>::Owner& self,
               typename MemberOf<decltype(Member)>::Argument value) {
  RequireNotBeingWritten(&self);
  self.*Member = static_cast<typename MemberOf<decltype(Member)>::Argument>(value);
}

// A read-write list property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefItemList(nb::class_<Owner, Extra...>& cls, const char* name, const char* doc) {
  using T = typename std::remove_reference_t<decltype(std::declval<Owner&>().*Member)>::value_type;
  cls.def_prop_rw(
      name,
      [](nb::pointer_and_handle<Owner> self) { return ItemsOf(self.h, self.p->*Member); },
      [](Owner& self, ItemSequence<T> items) {
        RequireNotBeingWritten(&self);
        AssignItems(self.*Member, items);
      },
      doc);
}

// A read-only list property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefItemListRo(nb::class_<Owner, Extra...>& cls, const char* name, const char* doc) {
  cls.def_prop_ro(
      name, [](nb::pointer_and_handle<Owner> self) { return ItemsOf(self.h, self.p->*Member); }, doc);
}

// A read-write bytes property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefBytes(nb::class_<Owner, Extra...>& cls, const char* name, const char* doc) {
  cls.def_prop_rw(
      name, [](const Owner& self) { return VectorToBytes(self.*Member); },
      [](Owner& self, const nb::bytes& data) {
        RequireNotBeingWritten(&self);
        self.*Member = BytesToVector(data);
      },
      doc);
}

// A read-only bytes property over the member `Member` of `Owner`.
template <auto Member, class Owner, class... Extra>
void DefBytesRo(nb::class_<Owner, Extra...>& cls, const char* name, const char* doc) {
  cls.def_prop_ro(name, [](const Owner& self) { return VectorToBytes(self.*Member); }, doc);
}

}  // namespace ovelund_3mf_python
