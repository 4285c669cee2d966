// UUIDs of the assembly's component lines in a production root model.
#pragma once

#include <string>

namespace ovelund_3mf::detail {

// A version-8 UUID derived from an object's UUID, so that the component line
// that places the object never repeats the object's own UUID (UUIDs must be
// unique within a package): SHA-256 of "component:" + `object_uuid`, first 16
// bytes, version and variant bits set, written lower-case 8-4-4-4-12.
std::string DeriveComponentUuid(const std::string& object_uuid);

}  // namespace ovelund_3mf::detail
