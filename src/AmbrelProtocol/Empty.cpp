#include "AmbrelProtocol/Empty.hpp"

namespace AmbrelProtocol {

// No fields: a record with a field list is written as an object, and reading names no key.
void mapping(Foundation::FieldIO&, Empty&)
{
}

} // namespace AmbrelProtocol
