#include "sound/btOdeum.h"
