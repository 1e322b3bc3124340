#include "mail/vop_util.h"
