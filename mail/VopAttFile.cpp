#include "mail/VopAttFile.h"
