#pragma once
// Only one instance of the program per user session.
