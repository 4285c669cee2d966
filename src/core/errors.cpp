// Out-of-line destructors anchor the exception types' vtables in the library.
#include "ovelund_3mf/errors.hpp"

namespace ovelund_3mf {

InputError::~InputError() = default;
IOError::~IOError() = default;

}  // namespace ovelund_3mf
