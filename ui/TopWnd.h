#pragma once
// Keeps a window above the others.
