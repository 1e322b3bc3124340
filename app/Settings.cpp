#include "app/Settings.h"

namespace app {

TSettings Settings;

} // namespace app
