#pragma once
// The main window: preferences, the account tree, the commands of the window and the tray.
