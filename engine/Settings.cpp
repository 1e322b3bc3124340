#include "engine/Settings.h"

namespace engine {

TSettings Settings;

} // namespace engine
