#pragma once
// The about box: the program and the machine it runs on.
