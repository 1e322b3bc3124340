#include "ui/MsgText.h"
