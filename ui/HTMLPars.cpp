#include "ui/HTMLPars.h"
