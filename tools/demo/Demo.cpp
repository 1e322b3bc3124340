/*
 * Gives TDemo its constructor and destructor, both defaulted out of line.
 */
#include "tools/demo/Demo.h"

namespace demo {

TDemo::TDemo() = default;
TDemo::~TDemo() = default;

} // namespace demo
